// Test-command mode: the next phrase heard is resolved as far as the normal road would resolve
// it (the local resolver; manual commands only when signed out; otherwise a dry run of the
// cloud resolve) and reported to the UI as one result. Nothing is executed: no input, no
// execution lease, no action-log entry.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/gateway_error.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/response/manual_literal.h"

namespace ombrel::engine {
namespace {

// A system command or the vision set-up is never what a test phrase would run.
bool testResultExcluded(const ResolveResult& r) {
  return base::TrimmedLowerASCII(r.ActionType) == "vision_setup" ||
         base::TrimmedLowerASCII(r.Source) == "system";
}

}  // namespace

bool ResolutionStage::testSessionCurrent(uint64_t generation) {
  std::shared_lock lk(locks_.mu);
  return listening_->testSessionCurrentLocked(generation);
}

void ResolutionStage::emitTestCommandResult(const nlohmann::json& result, uint64_t generation) {
  if (generation != 0 && !testSessionCurrent(generation)) return;
  core_.emit("ombrel:test-command-result", result);
}

void ResolutionStage::handleTestCommand(const std::string& transcript, const std::string& profileIDIn,
                                 uint64_t generation, const std::string& sessionToken) {
  const std::string text = base::TrimmedUnicode(transcript);
  std::string profileID = profileIDIn;
  std::shared_ptr<Resolver> r;
  std::shared_ptr<gateway::Client> client;
  std::function<std::string()> account;
  {
    std::shared_lock lk(locks_.mu);
    if (profileID.empty()) profileID = profile_.activeProfileID;
    r = components_.resolver;
    client = components_.gateway;
    account = accountIDProvider;
  }
  profileID = base::TrimmedUnicode(profileID);

  nlohmann::json result{{"transcript", text}, {"matched", false}, {"action", ""},
                        {"actionType", ""},   {"source", ""},     {"confidence", 0},
                        {"dryRun", true}};
  if (!sessionToken.empty()) result["testSessionToken"] = sessionToken;
  if (text.empty()) {
    result["error"] = "No speech detected. Try again and speak a bit longer.";
    emitTestCommandResult(result, generation);
    return;
  }
  if (profileID.empty()) {
    result["error"] = "No profile selected for test.";
    emitTestCommandResult(result, generation);
    return;
  }

  const gatewayResolveAuthority authority = captureGatewayResolveAuthorityWithToken(true);
  bool manualOnly = naturalCommandAuthorityRequiresManualOnly(authority);
  ResolveResult local;
  if (!manualOnly) {
    const bool ran = mutateForGatewayResolveAuthority(
        [&] { local = resolveLocalCommand(text, profileID, ""); }, authority);
    if (!ran) manualOnly = true;
  }
  if (manualOnly) local = ResolveManualOnlyOrNone(r, text, profileID, "");

  if (testResultExcluded(local)) local = ResolveResult{};
  if (manualOnly && !ManualOnlyResultAllowed(local)) {
    ResolveResult cleared;
    cleared.ManualMatchAmbiguous = local.ManualMatchAmbiguous;
    local = std::move(cleared);
  }
  if (generation != 0 && !testSessionCurrent(generation)) return;

  result["matched"] = local.Matched;
  result["action"] = local.Action;
  result["actionType"] = local.ActionType;
  result["source"] = local.Source;
  result["confidence"] = local.Confidence;
  if (local.Matched && local.ActionType == "composite_action" && local.Composite) {
    const compositePreflight check =
        preflightCompositeActions(local.Composite->Actions, local.Composite->InterActionDelayMs);
    if (check) {
      result["compositeActions"] = nlohmann::json::array({check.first, check.second});
      result["interActionDelayMs"] =
          std::chrono::duration_cast<std::chrono::milliseconds>(check.delay).count();
    }
  }
  if (!local.TTSText.empty()) result["ttsText"] = local.TTSText;

  if (!local.Matched && manualOnly) {
    result["error"] = "No manual action found";
    result["wouldGatewayFallback"] = false;
    handleManualOnlyMiss(nullptr);
  } else if (!local.Matched) {
    const bool fallback = client && (!account || !base::TrimmedUnicode(account()).empty());
    result["wouldGatewayFallback"] = fallback;
    if (fallback) {
      base::Result<nlohmann::json> dry = resolveTestViaGateway(text, profileID);
      if (dry) {
        for (const auto& [key, value] : dry->items()) result[key] = value;
      } else {
        const base::Error& err = dry.error();
        result["source"] = "resolver";
        if (base::Is(err, ErrNoExecutableBindings())) {
          result["policyBlocked"] = "no_executable_bindings";
          result["recoveryTarget"] = "profiles";
          result["wouldGatewayFallback"] = false;
        }
        if (const auto* g = base::As<gateway::GatewayError>(err)) {
          result["source"] = "gateway";
          result["gatewayType"] = "noop";
          result["wouldGatewayFallback"] = false;
          if (g->StatusCode == 401) {
            emitTestCommandResult(result, generation);
            return;
          }
        }
        result["error"] = err.Message();
      }
    }
  }
  emitTestCommandResult(result, generation);
}

}  // namespace ombrel::engine
