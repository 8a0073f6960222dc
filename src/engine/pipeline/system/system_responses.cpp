// What the gateway's answer to a system request means: an action carried out now, one held
// for a yes or no, a spoken answer or a refusal. Every effect is dropped once the request's
// authority is no longer current.
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/system/system_text.h"
#include "engine/systemaction/system_action_catalogue.h"

namespace ombrel::engine {
namespace {

bool hasObject(const std::string& raw) {
  if (base::TrimUnicodeSpace(raw).empty()) return false;
  return base::ParseJson(raw).is_object();
}

nlohmann::json argumentsOf(const gateway::AIResponse& r) {
  if (base::TrimUnicodeSpace(r.Arguments).empty()) return nlohmann::json::object();
  return base::ParseJson(r.Arguments);
}

// A settings search runs only as a plain, unconfirmed action with valid arguments.
systemaction::SettingsSearchArguments immediateSettingsSearch(const gateway::AIResponse& r) {
  if (r.Type != "action" || r.ConfirmationRequired || hasObject(r.Draft) ||
      !base::TrimUnicodeSpace(r.ConfirmationSummary).empty()) {
    return {};
  }
  return systemaction::ParseSettingsSearchArguments(argumentsOf(r));
}

bool catalogueRequiresConfirmation(std::string_view actionID) {
  static const systemaction::PromptPayload all = systemaction::BuildPromptPayload(true, true);
  for (const auto& a : all.Available) {
    if (a.ActionID == actionID) return a.ConfirmationPolicy == "required";
  }
  return false;
}

}  // namespace

void SystemStage::handleSystemGatewayResponse(const gateway::AIResponse* response,
                                           const std::string& /*transcript*/,
                                           const std::vector<gatewayResolveAuthority>& authorities) {
  auto current = [&] { return resolution_->gatewayResolveAuthoritiesStillCurrent(authorities); };
  if (response && response->ActionID == "search_settings") {
    const systemaction::SettingsSearchArguments args = immediateSettingsSearch(*response);
    executeSettingsSearch("search_settings", args.Valid ? args.Query : "",
                          args.Valid ? args.Scope : "", authorities);
    return;
  }
  if (!current()) return;
  if (!response) {
    speakSystemErrorCopy("system_command_not_understood");
    core_.setState(EngineState::kListening);
    return;
  }
  const gateway::AIResponse& r = *response;
  const std::string text(base::TrimUnicodeSpace(r.TTSText));
  auto answerAndListen = [&](const std::string& status, const char* fallbackKey) {
    if (!current()) return;
    if (!text.empty()) {
      speakSystemWithStatus(text, status);
    } else {
      speakSystemErrorCopy(fallbackKey);
    }
    if (current()) core_.setState(EngineState::kListening);
  };
  const bool needsConfirmation =
      r.Type == "action" &&
      (r.ConfirmationRequired || catalogueRequiresConfirmation(base::TrimUnicodeSpace(r.ActionID)));
  if (r.Type == "noop") return answerAndListen("", "system_command_not_available");
  if (r.Type == "refusal") return answerAndListen("error", "system_command_not_available");
  if (r.Type == "draft" || r.Type == "confirm_required" || needsConfirmation) {
    if (!current()) return;
    const bool stored = storePendingSystemAction(r, authorities);
    if (!current()) return;
    if (stored) {
      core_.setState(EngineState::kConfirming);
      speakSystemConfirmationPrompt(systemConfirmationPrompt(r));
    } else {
      speakSystemErrorCopy("system_command_not_available");
      core_.setState(EngineState::kListening);
    }
    return;
  }
  if (r.Type == "action") {
    if (!current()) return;
    clearPendingSystemAction();
    if (!current()) return;
    if (!executeSystemGatewayAction(r, authorities) && current()) {
      speakSystemErrorCopy("system_command_not_available");
      if (current()) core_.setState(EngineState::kListening);
    }
    return;
  }
  answerAndListen("", "system_command_not_understood");
}

bool SystemStage::executeSystemGatewayAction(const gateway::AIResponse& r,
                                          const std::vector<gatewayResolveAuthority>& authorities) {
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return false;
  const std::string id(base::TrimUnicodeSpace(r.ActionID));
  if (id.empty()) return false;
  std::string intent = id, arg, scope;
  if (id == "create_watcher") {
    intent = "vision_setup";
    arg = systemResponseStringArg(r, "description");
  } else if (id == "switch_profile") {
    arg = systemResponseStringArg(r, "profile_name");
  } else if (id == "switch_binding_set") {
    arg = systemResponseStringArg(r, "binding_set_name");
  } else if (id == "describe_system_actions") {
    arg = systemResponseStringArg(r, "topic");
  } else if (id == "search_settings") {
    const systemaction::SettingsSearchArguments args = immediateSettingsSearch(r);
    if (!args.Valid) return false;
    arg = args.Query;
    scope = args.Scope;
  }
  return handleSystemIntentWithTelemetry(intent, arg, scope, authorities);
}

}  // namespace ombrel::engine
