// System intents: what the assistant does to the application itself. The runner fences each
// intent by its resolve authority and the execution lease, records telemetry and the receipt
// line; the table holds the seventeen intents. Handlers call other services (profile
// switching, window control) and the speech output with the state lock released.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/switch_handlers.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/system/system_text.h"

namespace ombrel::engine {

void SystemStage::setAppWindowHandlers(std::function<void()> show, std::function<void()> hide) {
  onShowApp = std::move(show);
  onHideApp = std::move(hide);
}

namespace {

// These four call out to other services or only describe; they run outside the authority
// mutation.
bool runsOutsideMutation(const std::string& name) {
  return name == "vision_setup" || name == "switch_profile" || name == "switch_binding_set" ||
         name == "describe_system_actions";
}

}  // namespace

bool SystemStage::handleSystemIntentWithTelemetry(const std::string& name, const std::string& arg,
                                               const std::string& scope,
                                               std::vector<gatewayResolveAuthority> authorities) {
  if (name == "search_settings") return executeSettingsSearch(name, arg, scope, authorities);
  if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return false;

  uint64_t streamingSeq = 0;
  std::shared_ptr<actionExecutionLease> lease;
  base::ScopeExit release([&] {
    if (lease) lease->finish();
    if (streamingSeq != 0) resolution_->finishGatewayResolve(streamingSeq);
    if (name == "cancel_action") response_->executionOwner()->cancelCurrent();
  });
  if (name != "cancel_action") {
    const bool carriesStreaming =
        std::any_of(authorities.begin(), authorities.end(),
                    [](const gatewayResolveAuthority& a) { return a.streamingOperation != nullptr; });
    if (speech_->streamingEnabled() && !carriesStreaming) {
      streamingSystemResolve streamed =
          streaming_->beginStreamingSystemResolve(
              name, resolution_->captureGatewayResolveAuthorityWithToken(true));
      if (streamed.started && streamed.sequence == 0) return false;  // refused
      if (streamed.sequence != 0) {
        streamingSeq = streamed.sequence;
        authorities.push_back(streamed.authority);
      }
    }
    auto [acquired, stamped] = response_->beginActionExecution(nullptr, authorities);
    if (!acquired) return false;
    lease = acquired;
    authorities = std::move(stamped);
  }

  core_.telemetryEmit("system:command_matched", TelemetryMetadata{{"command", name}});
  const auto started = resolution_->nowForOutcome();
  std::pair<bool, bool> outcome{false, false};
  if (runsOutsideMutation(name)) {
    if (!resolution_->gatewayResolveAuthoritiesStillCurrent(authorities)) return false;
    outcome = handleSystemIntentOutcome(name, arg, scope);
  } else if (!resolution_->mutateForGatewayResolveAuthorities(
                 authorities, [&] { outcome = handleSystemIntentOutcome(name, arg, scope); })) {
    return false;
  }
  const auto [handled, succeeded] = outcome;
  core_.telemetryEmit(
      "system:command_executed",
      TelemetryMetadata{{"command", name},
                        {"success", succeeded ? "true" : "false"},
                        {"latency_ms", std::to_string(resolution_->elapsedOutcomeMs(started))}});
  if (handled) {
    appendSystemChatEntry(currentSystemChatOwnerID(), "action", systemActionReceipt(name),
                          "system", succeeded ? "success" : "error");
  }
  return handled;
}

std::pair<bool, bool> SystemStage::handleSystemIntentOutcome(const std::string& name,
                                                          const std::string& arg,
                                                          const std::string& scope) {
  const std::map<std::string, systemIntentHandler> table = systemIntentHandlers();
  auto it = table.find(name);
  if (it == table.end()) return {false, false};
  std::lock_guard one(systemActionMu);
  {
    std::unique_lock lk(locks_.mu);
    systemActionSucceeded = true;
  }
  it->second(name, arg, scope);
  std::shared_lock lk(locks_.mu);
  return {true, systemActionSucceeded};
}

void SystemStage::markCurrentSystemActionFailed() {
  std::unique_lock lk(locks_.mu);
  systemActionSucceeded = false;
}

bool SystemStage::systemSequenceRunning() {
  std::shared_lock lk(locks_.mu);
  return response_->sequenceRunLiveLocked();
}

void SystemStage::setVolumeAndSpeak(int64_t delta, const std::string& copyKey) {
  int64_t volume;
  std::shared_ptr<CachedTTSPlayer> player;
  {
    std::unique_lock lk(locks_.mu);
    volume = core_.moveTTSVolumeLocked(delta);
    player = components_.tts;
  }
  if (player) player->SetVolume(volume);
  speakSystemCopy(copyKey);
  core_.setState(EngineState::kListening);
}

void SystemStage::navigateAndSpeakWithParams(const std::string& page,
                                          const std::optional<nlohmann::json>& params,
                                          const std::string& copyKey) {
  nlohmann::json payload{{"page", page}};
  if (params) payload["params"] = *params;
  core_.emit("ombrel:navigate", payload);
  if (!copyKey.empty()) speakSystemCopy(copyKey);
  core_.setState(EngineState::kListening);
}

void SystemStage::handleVisionSetupIntent(const std::string& description) {
  const std::string profileID(base::TrimUnicodeSpace(core_.GetState().ActiveProfileID));
  navigateAndSpeakWithParams(
      "vision",
      nlohmann::json{{"profileId", profileID},
                     {"watcherDescription", std::string(base::TrimUnicodeSpace(description))}},
      "");
}

std::map<std::string, SystemStage::systemIntentHandler> SystemStage::systemIntentHandlers() {
  using Args = const std::string&;
  auto fail = [this](const std::string& key) {
    markCurrentSystemActionFailed();
    speakSystemErrorCopy(key);
  };
  auto listen = [this] { core_.setState(EngineState::kListening); };
  auto reply = [this, listen](const char* key) {
    return [this, listen, key](Args, Args, Args) {
      speakSystemCopy(key);
      listen();
    };
  };
  std::map<std::string, systemIntentHandler> t;
  t["stop_listening"] = [this](Args, Args, Args) {
    speakSystemCopy("going_to_sleep");
    core_.setState(EngineState::kIdle);
  };
  t["start_listening"] = reply("listening");
  t["pause"] = reply("paused");
  t["switch_profile"] = [this, fail, listen](Args, Args arg, Args) {
    const std::string name(base::TrimUnicodeSpace(arg));
    SwitchProfileHandler handler = CurrentSwitchProfileHandler();
    if (name.empty()) {
      fail("profile_name_required");
    } else if (!handler) {
      fail("profile_switch_unavailable");
    } else if (base::Result<std::string> switched = handler(name); !switched) {
      fail("profile_switch_failed");
    } else {
      const std::string_view said = base::TrimUnicodeSpace(*switched);
      speakSystemCopy("switching_profile", {said.empty() ? name : std::string(said)});
    }
    listen();
  };
  t["switch_binding_set"] = [this, fail, listen](Args, Args arg, Args) {
    const std::string profileID(base::TrimUnicodeSpace(core_.GetState().ActiveProfileID));
    const std::string name(base::TrimUnicodeSpace(arg));
    SwitchBindingSetHandler handler = CurrentSwitchBindingSetHandler();
    if (profileID.empty()) {
      fail("no_active_profile");
    } else if (name.empty()) {
      fail("binding_set_name_required");
    } else if (!handler) {
      fail("binding_set_switch_unavailable");
    } else if (base::Result<std::string> switched = handler(profileID, name); !switched) {
      fail("binding_set_switch_failed");
    } else {
      const std::string_view said = base::TrimUnicodeSpace(*switched);
      speakSystemCopy("binding_set_switched", {said.empty() ? name : std::string(said)});
    }
    listen();
  };
  t["toggle_mute"] = [this, listen](Args, Args, Args) {
    bool wasMuted;
    {
      std::unique_lock lk(locks_.mu);
      wasMuted = listening_->toggleMicMutedLocked();
    }
    speakSystemCopy(wasMuted ? "mic_unmuted" : "mic_muted");
    listen();
  };
  t["volume_up"] = [this](Args, Args, Args) { setVolumeAndSpeak(10, "volume_up"); };
  t["volume_down"] = [this](Args, Args, Args) { setVolumeAndSpeak(-10, "volume_down"); };
  t["cancel_action"] = [this, listen](Args, Args, Args) {
    if (systemSequenceRunning()) {
      response_->CancelSequence();
    } else {
      const EngineState s = core_.GetState().State;
      if (s != EngineState::kQuickReactAnnouncing && s != EngineState::kConfirming) {
        markCurrentSystemActionFailed();  // nothing to cancel: no reply, the state stays
        return;
      }
    }
    speakSystemCopy("canceled");
    listen();
  };
  t["open_settings"] = [this](Args, Args, Args) {
    navigateAndSpeakWithParams("settings", std::nullopt, "opening_settings");
  };
  t["search_settings"] = [this](Args name, Args arg, Args scope) {
    handleSearchSettingsIntent(name, arg, scope);
  };
  t["create_profile"] = [this](Args, Args, Args) {
    navigateAndSpeakWithParams("profiles", nlohmann::json{{"create", "guided"}},
                               "opening_profile_creation");
  };
  t["describe_system_actions"] = [this, listen](Args, Args arg, Args) {
    const gateway::SystemRequest req = buildSystemRequest("", "internal");
    speakSystemWithStatus(
        formatSystemActionCapabilities(req.AvailableActions, req.UnavailableActions, arg), "");
    listen();
  };
  t["show_app"] = [this, listen](Args, Args, Args) {
    if (onShowApp) {
      onShowApp();
    } else {
      markCurrentSystemActionFailed();
    }
    listen();
  };
  t["hide_app"] = [this, listen](Args, Args, Args) {
    if (onHideApp) {
      onHideApp();
    } else {
      markCurrentSystemActionFailed();
    }
    speakSystemCopy("hiding_to_tray");
    listen();
  };
  t["toggle_ingame"] = [this](Args, Args, Args) {
    navigateAndSpeakWithParams("ingame", std::nullopt, "game_mode_on");
  };
  t["vision_setup"] = [this](Args, Args arg, Args) { handleVisionSetupIntent(arg); };
  return t;
}

}  // namespace ombrel::engine
