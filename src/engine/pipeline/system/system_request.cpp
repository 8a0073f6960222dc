// The system request: a typed or spoken line addressed to the application itself, recorded as
// the user's turn in the system chat and resolved on a task of its own, by the gateway when
// someone is signed in and against the built-in system commands when not.
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string_view>

#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/system/system_text.h"
#include "engine/systemaction/system_action_catalogue.h"

namespace ombrel::engine {
namespace {

// The controls a signed-out user may run: none of them needs the account.
constexpr std::array<std::string_view, 10> kLocalControls{
    "pause",         "hide_app",      "show_app",       "volume_up",      "toggle_mute",
    "volume_down",   "cancel_action", "open_settings",  "stop_listening", "start_listening"};

bool localControl(std::string_view name) {
  for (std::string_view c : kLocalControls) {
    if (c == name) return true;
  }
  return false;
}

base::Error fail(const char* text) { return base::Error::New(text); }

}  // namespace

// The speech-event controller hands system utterances and confirmations to this stage.
void SystemStage::installSystemAssistantRouting() {
  speechRoutingHandoffs r = *listening_->currentRouting();
  r.speakCurrentConfirmationCopy = [this](const std::string& key) {
    speakCurrentConfirmationCopy(key);
  };
  r.speakSystemConfirmationPrompt = [this](const std::string& text) {
    speakSystemConfirmationPrompt(text);
  };
  r.speakSystemErrorCopy = [this](const std::string& key) { speakSystemErrorCopy(key); };
  r.hasPendingSystemAction = [this] { return hasPendingSystemAction(); };
  r.pendingSystemActionPresent = [this] {
    std::shared_lock lk(locks_.mu);
    return pendingSystemAction.has_value();
  };
  r.handlePendingSystemConfirmationText = [this](const std::string& text) {
    return handlePendingSystemConfirmationText(text);
  };
  r.systemConfirmationDecision = [](const std::string& text) {
    return systemConfirmationDecision(text);
  };
  r.currentSystemChatSinkOwnerID = [this] { return currentSystemChatSinkOwnerID(); };
  r.systemChatOwnerStillCurrent = [this](const std::string& owner) {
    return systemChatOwnerStillCurrent(owner);
  };
  r.stripSystemScopePrefix = [](const std::string& text) { return stripSystemScopePrefix(text); };
  r.beginSystemChatTurn = [this](const std::string& text, const std::string& source,
                                 const std::string& owner) {
    if (owner.empty()) {
      beginSystemChatTurn(text, source);
    } else {
      beginSystemChatTurnForOwner(text, source, owner);
    }
  };
  r.startSystemTranscriptResolve = [this](const std::string& text, const std::string& source,
                                          uint64_t revision,
                                          const std::optional<gatewayResolveAuthority>& pinned) {
    startSystemTranscriptResolve(text, source, revision, pinned);
  };
  listening_->SetSpeechRoutingHandoffs(std::move(r));
}

std::string SystemStage::currentSystemChatSinkOwnerID() {
  std::shared_ptr<SystemChatSink> sink;
  {
    std::shared_lock lk(locks_.mu);
    sink = systemChatSink;
  }
  return sink ? std::string(base::TrimUnicodeSpace(sink->CurrentSystemChatOwnerID())) : std::string();
}

bool SystemStage::systemChatOwnerStillCurrent(const std::string& owner) {
  std::shared_ptr<SystemChatSink> sink;
  {
    std::shared_lock lk(locks_.mu);
    sink = systemChatSink;
  }
  if (!sink) return true;
  return base::TrimUnicodeSpace(sink->CurrentSystemChatOwnerID()) == base::TrimUnicodeSpace(owner);
}

std::string SystemStage::beginSystemChatTurnForOwner(const std::string& text,
                                                  const std::string& source,
                                                  const std::string& rawOwner) {
  const std::string owner(base::TrimUnicodeSpace(rawOwner));
  if (owner.empty()) return {};
  {
    std::unique_lock lk(locks_.mu);
    systemChatOwnerID = owner;
  }
  appendSystemChatEntry(owner, "user", text, source, "");
  return owner;
}

std::string SystemStage::beginSystemChatTurn(const std::string& text, const std::string& source) {
  return beginSystemChatTurnForOwner(text, source, currentSystemChatSinkOwnerID());
}

base::Error SystemStage::InjectSystemTextCommand(const std::string& raw) {
  std::unique_lock typed(systemTextMu, std::try_to_lock);
  if (!typed.owns_lock()) return fail("system command in progress, please wait");
  const std::string text = stripSystemScopePrefix(listening_->normalizeTranscriptForRoutingMode(raw, false));
  if (text.empty()) return fail("command cannot be empty");
  const bool streaming = speech_->streamingEnabled();

  bool answersPending = false;
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return fail("pipeline not running");
    std::unique_lock lk(locks_.mu);
    if (listening_->systemChatWindowBusyLocked()) {
      return fail("voice capture in progress, please wait");
    }
    if (pendingSystemAction) {
      answersPending = true;
    } else if (run_.state == EngineState::kConfirming) {
      return fail("another confirmation is in progress, please wait");
    } else {
      const bool open = run_.state == EngineState::kIdle || run_.state == EngineState::kListening ||
                        (streaming && (run_.state == EngineState::kProcessing ||
                                       run_.state == EngineState::kExecuting));
      if (!open) return fail("voice capture in progress, please wait");
      t = core_.setStateLocked(EngineState::kProcessing);
    }
  }
  if (answersPending) {
    beginSystemChatTurn(text, "typed");
    if (!handlePendingSystemConfirmationText(text)) {
      return fail("system confirmation is no longer available");
    }
    return {};
  }
  core_.emitStateTransition(t);
  beginSystemChatTurn(text, "typed");
  if (!listening_->routeTextToConfirmation(text, true)) {
    startSystemTranscriptResolve(text, "system_chat", t.revision, std::nullopt);
  }
  return {};
}

void SystemStage::startSystemTranscriptResolve(const std::string& text, const std::string& source,
                                            uint64_t processingRevision,
                                            const std::optional<gatewayResolveAuthority>& pinned) {
  gatewayResolveAuthority authority =
      pinned ? *pinned : resolution_->captureGatewayResolveAuthorityWithToken(true);
  streamingSystemResolve streamed =
      streaming_->beginStreamingSystemResolve(text, authority);
  if (!streamed.started) {
    auto [ctx, seq] = resolution_->beginGatewayResolve(processingRevision);
    if (seq == 0) return;  // the state moved on before the resolve could start
    run_.tasks.Go([this, ctx, seq, text, source, authority, processingRevision] {
      resolveSystemTranscriptWithContext(ctx, seq, text, source, authority, processingRevision);
    });
    return;
  }
  if (streamed.sequence == 0) {
    // Refused (the live queue is full): nothing will run to release "processing", so it is
    // released here rather than left until the next utterance.
    core_.releaseProcessingStateRevision(processingRevision);
    return;
  }
  run_.tasks.Go([this, streamed, text, source, processingRevision] {
    resolveSystemTranscriptWithContext(streamed.ctx, streamed.sequence, text, source,
                                       streamed.authority, processingRevision);
  });
}

void SystemStage::resolveSystemTranscriptWithContext(const base::Context& ctx, uint64_t seq,
                                                  const std::string& text,
                                                  const std::string& source,
                                                  gatewayResolveAuthority authority,
                                                  uint64_t processingRevision) {
  base::ScopeExit done([&] {
    resolution_->finishGatewayResolve(seq);
    if (processingRevision != 0) core_.releaseProcessingStateRevision(processingRevision);
  });

  if (!naturalCommandAuthorityRequiresManualOnly(authority)) {
    std::shared_ptr<gateway::Client> client;
    {
      std::shared_lock lk(locks_.mu);
      client = components_.gateway;
    }
    if (!client) {
      speakSystemErrorCopy("system_commands_require_account");
      return;
    }
    const base::Context requestCtx =
        resolution_->gatewayResolveRequestContextForAuthority(ctx, client, authority);
    if (!resolution_->gatewayResolveStillCurrent(seq, &authority)) return;
    resolution_->watchGatewayResolveAuthority(ctx, seq, authority);
    const gateway::SystemRequest request = buildSystemRequest(text, source);
    base::Result<gateway::AIResponse> answer = client->ResolveSystem(requestCtx, request);
    if (!answer) {
      if (ctx.IsDone() || base::Is(answer.error(), base::ContextCanceled())) return;
      if (resolution_->gatewayResolveStillCurrent(seq)) speakSystemErrorCopy("system_command_unavailable");
      return;
    }
    if (!resolution_->claimGatewayResolve(seq, authority)) return;
    core_.telemetryEmit("AI Response Received",
                           gatewayResponseTelemetryMetadata(&*answer, "gateway_system"));
    if (!resolution_->gatewayResolveAuthorityStillCurrent(authority)) return;
    handleSystemGatewayResponse(&*answer, text, {authority});
    return;
  }

  if (ctx.IsDone() || !resolution_->gatewayResolveAuthorityUnchanged(authority)) return;
  std::shared_ptr<const systemcmd::SystemRegistry> registry;
  {
    std::shared_lock lk(locks_.mu);
    registry = sysRegistry;
  }
  std::optional<systemcmd::Intent> intent;
  if (registry) intent = registry->Match(text);
  if (intent && localControl(intent->Name)) {
    authority.localControl = true;
    authority.profileScoped = true;
    handleSystemIntentWithTelemetry(intent->Name, intent->Arg, intent->Scope, {authority});
    return;
  }
  speakSystemErrorCopy("system_commands_require_account");
}

gateway::SystemRequest SystemStage::buildSystemRequest(const std::string& transcript,
                                                    const std::string& source) {
  gateway::SystemRequest req;
  std::string profileID, profileName, bindingSetID, game;
  {
    std::shared_lock lk(locks_.mu);
    profileID = profile_.activeProfileID;
    profileName = profile_.activeProfileName;
    bindingSetID = profile_.activeBindingSetID;
    game = profile_.gameID;
    req.SpeechLocale = profile_.speechLocale;
    req.ResponseLocale = profile_.systemResponseLocale;
  }
  req.Transcript = transcript;
  req.Source = source;
  const systemaction::PromptPayload payload =
      systemaction::BuildPromptPayload(true, !base::TrimUnicodeSpace(profileID).empty());
  for (const auto& a : payload.Available) {
    req.AvailableActions.push_back(
        {a.ActionID, a.DisplayName, a.Description, a.ArgumentsSchema, a.ConfirmationPolicy});
  }
  for (const auto& a : payload.Unavailable) {
    req.UnavailableActions.push_back({a.ActionID, a.DisplayName, a.UnavailableReason});
  }
  nlohmann::ordered_json context{{"active_profile_id", profileID},
                                 {"active_profile_name", profileName},
                                 {"active_binding_set_id", bindingSetID},
                                 {"active_game_id", game},
                                 {"vision_available", true}};
  req.RuntimeContext = context.dump();
  return req;
}

}  // namespace ombrel::engine
