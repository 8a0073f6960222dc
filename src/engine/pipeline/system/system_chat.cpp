#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"

namespace ombrel::engine {
namespace {

constexpr auto kSystemChatWindow = std::chrono::seconds(8);

const base::Error& captureInProgress() {
  static const base::Error err = base::Error::New("voice capture in progress, please wait");
  return err;
}

bool idleOrListening(EngineState s) {
  return s == EngineState::kIdle || s == EngineState::kListening;
}

}  // namespace

base::Error SystemStage::BeginSystemChatCapture() {
  const base::MonoTime deadline = ctx_.clock.Now() + kSystemChatWindow;
  auto routing = listening_->currentRouting();
  gatewayResolveAuthority authority = routing->captureGatewayResolveAuthorityWithToken
                                          ? routing->captureGatewayResolveAuthorityWithToken(true)
                                          : gatewayResolveAuthority{};
  const std::string owner =
      routing->currentSystemChatSinkOwnerID ? routing->currentSystemChatSinkOwnerID() : "";
  {
    std::unique_lock lk(locks_.mu);
    if (!idleOrListening(run_.state) || listening_->systemChatWindowBusyLocked()) {
      return captureInProgress();
    }
    // The window's utterance is fenced by a generation of its own: work cancelled after the
    // window opened does not cancel it.
    authority.compositeCancellationScoped = true;
    authority.compositeCancellationGeneration =
        ctx_.compositeCancellationGeneration.fetch_add(1) + 1;
    listening_->openSystemChatWindowLocked(deadline, authority, owner);
  }
  resolution_->cancelPendingGatewayResolveWork();
  speech_->CancelSpeech();
  core_.setState(EngineState::kListening);
  core_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", true}});
  run_.tasks.Go([this, deadline] { expireSystemChatCapture(deadline); });
  return {};
}

void SystemStage::expireSystemChatCapture(base::MonoTime deadline) {
  if (ctx_.clock.Sleep(run_.stopCh.ctx, deadline - ctx_.clock.Now())) return;  // stopped
  {
    std::unique_lock lk(locks_.mu);
    // Only this window, and only while nothing was recorded in it: a window whose recording
    // started ends with its utterance.
    if (!listening_->systemChatWindowExpiresLocked(deadline) ||
        run_.state == EngineState::kRecording || run_.state == EngineState::kProcessing) {
      return;
    }
    listening_->clearSystemChatWindowLocked();
  }
  listening_->rearmWakeWord();
  core_.setState(EngineState::kListening);
  core_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

void SystemStage::CancelSystemChatCapture() {
  bool recording;
  {
    std::unique_lock lk(locks_.mu);
    recording = listening_->cancelSystemChatWindowLocked();
  }
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  speech_->CancelSpeech();
  if (!recording) {
    listening_->rearmWakeWord();
    core_.setState(EngineState::kListening);
  }
  core_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

SystemStage::systemChatSpeechFinish SystemStage::finishSystemChatSpeechCapture(
    const speechCapture& capture) {
  if (capture.inputSource != "system_chat") return {};
  std::unique_lock lk(locks_.mu);
  if (auto claim = listening_->claimSystemChatWindowLocked(capture.systemOwnerID)) {
    return {capture.systemOwnerID, claim->first, true, claim->second};
  }
  // The window was replaced or already closed: the utterance is not its own.
  return {capture.systemOwnerID, true, true, capture.authority};
}

}  // namespace ombrel::engine
