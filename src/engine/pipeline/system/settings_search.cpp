// Settings search: a question about where a setting lives opens the right settings screen
// with the search filled in and says so, all fenced by the state the search began in, so that
// nothing happens, and nothing is spoken, once the user has moved on.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/speech/spoken_copy.h"
#include "engine/interfaces/speech_handles.h"
#include "engine/systemaction/system_action_catalogue.h"

namespace ombrel::engine {

bool SystemStage::settingsSearchOriginCurrent(const settingsSearchSpeechOrigin& origin) {
  std::shared_lock lk(locks_.mu);
  return run_.stateRevision == origin.stateRevision && run_.state == origin.state &&
         ctx_.compositeCancellationGeneration.load() ==
             origin.authority.compositeCancellationGeneration;
}

bool SystemStage::settingsSearchSpeechCurrent(const settingsSearchSpeechOrigin& origin) {
  return resolution_->gatewayResolveAuthorityStillCurrent(origin.authority) &&
         settingsSearchOriginCurrent(origin);
}

bool SystemStage::executeSettingsSearch(const std::string& name, const std::string& query,
                                     const std::string& scope,
                                     const std::vector<gatewayResolveAuthority>& authorities) {
  settingsSearchSpeechOrigin origin;
  origin.authority =
      authorities.empty() ? resolution_->captureGatewayResolveAuthorityWithToken(true) : authorities.front();
  origin.authority.compositeCancellationScoped = true;
  origin.authority.profileScoped = true;
  const gatewayResolveAuthority& a = origin.authority;
  if (!resolution_->gatewayResolveAuthorityStillCurrent(a)) return false;

  const auto started = resolution_->nowForOutcome();
  core_.telemetryEmit("system:command_matched", TelemetryMetadata{{"command", name}});
  const systemaction::SettingsSearchArguments args =
      systemaction::ParseSettingsSearchArguments(nlohmann::json{{"query", query}, {"scope", scope}});
  const std::string owner = currentSystemChatOwnerID();
  std::string locale, profileID, game;
  {
    std::shared_lock lk(locks_.mu);
    origin.stateRevision = run_.stateRevision;
    origin.state = run_.state;
    locale = profile_.systemResponseLocale;
    profileID = std::string(base::TrimUnicodeSpace(profile_.activeProfileID));
    game = std::string(base::TrimUnicodeSpace(profile_.gameID));
  }
  const bool canNavigate =
      args.Valid && (args.Scope != "game" || (!profileID.empty() && !game.empty()));

  bool navigated = false;
  if (canNavigate) {
    nlohmann::json params{{"search", args.Query}};
    std::string page = "settings";
    if (args.Scope == "game") {
      page = "profiles";
      params["profileId"] = profileID;
      params["gameId"] = game;
    }
    resolution_->mutateForGatewayResolveAuthority(
        [&] {
          if (!settingsSearchOriginCurrent(origin)) return;
          core_.emit("ombrel:navigate", nlohmann::json{{"page", page}, {"params", params}});
          navigated = true;
        },
        a);
  }
  const std::string reply =
      spokenCopy(locale, canNavigate ? "opening_settings" : "system_command_not_available");
  const bool answers = !canNavigate || navigated;

  bool changed = false;
  pipelineStateTransition t;
  resolution_->mutateForGatewayResolveAuthority(
      [&] {
        std::unique_lock lk(locks_.mu);
        if (!answers || run_.stateRevision != origin.stateRevision || run_.state != origin.state ||
            ctx_.compositeCancellationGeneration.load() != a.compositeCancellationGeneration) {
          return;
        }
        t = core_.setStateLocked(EngineState::kListening);
        origin.stateRevision = t.revision;
        origin.state = t.state;
        changed = true;
      },
      a);
  if (changed) core_.emitStateTransition(t);
  if (!changed) return navigated;

  if (settingsSearchSpeechCurrent(origin)) {
    appendSystemChatEntry(owner, "assistant", reply, "system", canNavigate ? "" : "error");
  }
  if (navigated && settingsSearchSpeechCurrent(origin)) {
    appendSystemChatEntry(owner, "action", "Opened settings search", "system", "success");
  }
  resolution_->mutateForGatewayResolveAuthority(
      [&] {
        if (!settingsSearchOriginCurrent(origin)) return;
        TTSRequest r;
        r.Text = reply;
        r.SpeechLocale = locale;
        r.searchOrigin = std::make_shared<SettingsSearchOrigin>();
        // The speech loop asks this until the reply ends; past the pipeline's end it is stale.
        r.searchOrigin->current = [this, gate = run_.callbackGate, origin] {
          bool current = false;
          CallbackGate::Run(gate, [&] { current = settingsSearchSpeechCurrent(origin); });
          return current;
        };
        speech_->speakRequest(std::move(r));
      },
      a);
  core_.telemetryEmit(
      "system:command_executed",
      TelemetryMetadata{{"command", name},
                        {"success", navigated ? "true" : "false"},
                        {"latency_ms", std::to_string(resolution_->elapsedOutcomeMs(started))}});
  return navigated;
}

void SystemStage::handleSearchSettingsIntent(const std::string& name, const std::string& arg,
                                          const std::string& scope) {
  if (!executeSettingsSearch(name, arg, scope, {})) markCurrentSystemActionFailed();
}

}  // namespace ombrel::engine
