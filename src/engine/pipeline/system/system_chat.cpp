#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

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

base::Error Pipeline::BeginSystemChatCapture() {
  const base::MonoTime deadline = clock.Now() + kSystemChatWindow;
  auto routing = currentRouting();
  gatewayResolveAuthority authority = routing->captureGatewayResolveAuthorityWithToken
                                          ? routing->captureGatewayResolveAuthorityWithToken(true)
                                          : gatewayResolveAuthority{};
  const std::string owner =
      routing->currentSystemChatSinkOwnerID ? routing->currentSystemChatSinkOwnerID() : "";
  {
    std::unique_lock lk(mu);
    if (!idleOrListening(state) || systemChatCapture || systemChatRecording) {
      return captureInProgress();
    }
    // The window's utterance is fenced by a generation of its own: work cancelled after the
    // window opened does not cancel it.
    authority.compositeCancellationScoped = true;
    authority.compositeCancellationGeneration = compositeCancellationGeneration.fetch_add(1) + 1;
    systemChatCapture = true;
    systemChatDeadline = deadline;
    systemChatRecording = false;
    systemChatCaptureDiscard = false;
    systemChatCaptureAuthority = authority;
    systemChatCaptureOwnerID = owner;
    // Counts as a heard system wake word: neither gating holds the audio back.
    kwsActivated = true;
    kwsLastKeyword = "system";
    wakeWordFollowUpUntil = base::MonoTime{};
  }
  cancelPendingGatewayResolveWork();
  ttsCancelCh.TrySend(Signal{});
  setState(EngineState::kListening);
  emit("ombrel:system-chat-capture", nlohmann::json{{"active", true}});
  tasks.Go([this, deadline] { expireSystemChatCapture(deadline); });
  return {};
}

void Pipeline::clearSystemChatWindowLocked() {
  systemChatCapture = false;
  systemChatDeadline = base::MonoTime{};
  systemChatRecording = false;
  systemChatCaptureDiscard = false;
  systemChatCaptureAuthority = gatewayResolveAuthority{};
  systemChatCaptureOwnerID.clear();
  kwsActivated = false;
  kwsLastKeyword.clear();
}

void Pipeline::expireSystemChatCapture(base::MonoTime deadline) {
  if (clock.Sleep(stopCh.ctx, deadline - clock.Now())) return;  // stopped
  {
    std::unique_lock lk(mu);
    // Only this window, and only while nothing was recorded in it: a window whose recording
    // started ends with its utterance.
    if (!systemChatCapture || systemChatDeadline != deadline || systemChatRecording ||
        state == EngineState::kRecording || state == EngineState::kProcessing) {
      return;
    }
    clearSystemChatWindowLocked();
  }
  kwsActivatedCh.TrySend(Signal{});
  setState(EngineState::kListening);
  emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

void Pipeline::CancelSystemChatCapture() {
  bool recording;
  {
    std::unique_lock lk(mu);
    recording = systemChatRecording;
    systemChatCapture = false;
    systemChatDeadline = base::MonoTime{};
    if (recording) {
      // The rest stays so that the utterance is recognised and dropped when it ends.
      systemChatCaptureDiscard = true;
      kwsActivated = false;
      kwsLastKeyword.clear();
    } else {
      clearSystemChatWindowLocked();
    }
  }
  compositeCancellationGeneration.fetch_add(1);
  cancelPendingGatewayResolveWork();
  ttsCancelCh.TrySend(Signal{});
  if (!recording) {
    kwsActivatedCh.TrySend(Signal{});
    setState(EngineState::kListening);
  }
  emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

Pipeline::systemChatSpeechFinish Pipeline::finishSystemChatSpeechCapture(
    const speechCapture& capture) {
  if (capture.inputSource != "system_chat") return {};
  std::unique_lock lk(mu);
  if (capture.systemOwnerID == systemChatCaptureOwnerID &&
      (systemChatCapture || systemChatRecording || systemChatCaptureDiscard)) {
    systemChatSpeechFinish f{systemChatCaptureOwnerID, systemChatCaptureDiscard, true,
                             systemChatCaptureAuthority};
    clearSystemChatWindowLocked();
    return f;
  }
  // The window was replaced or already closed: the utterance is not its own.
  return {capture.systemOwnerID, true, true, capture.authority};
}

}  // namespace ombrel::engine
