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

base::Error SystemStage::BeginSystemChatCapture() {
  const base::MonoTime deadline = p_.clock.Now() + kSystemChatWindow;
  auto routing = p_.currentRouting();
  gatewayResolveAuthority authority = routing->captureGatewayResolveAuthorityWithToken
                                          ? routing->captureGatewayResolveAuthorityWithToken(true)
                                          : gatewayResolveAuthority{};
  const std::string owner =
      routing->currentSystemChatSinkOwnerID ? routing->currentSystemChatSinkOwnerID() : "";
  {
    std::unique_lock lk(p_.mu);
    if (!idleOrListening(p_.state) || p_.systemChatCapture || p_.systemChatRecording) {
      return captureInProgress();
    }
    // The window's utterance is fenced by a generation of its own: work cancelled after the
    // window opened does not cancel it.
    authority.compositeCancellationScoped = true;
    authority.compositeCancellationGeneration = p_.compositeCancellationGeneration.fetch_add(1) + 1;
    p_.systemChatCapture = true;
    p_.systemChatDeadline = deadline;
    p_.systemChatRecording = false;
    p_.systemChatCaptureDiscard = false;
    p_.systemChatCaptureAuthority = authority;
    p_.systemChatCaptureOwnerID = owner;
    // Counts as a heard system wake word: neither gating holds the audio back.
    p_.kwsActivated = true;
    p_.kwsLastKeyword = "system";
    p_.wakeWordFollowUpUntil = base::MonoTime{};
  }
  p_.cancelPendingGatewayResolveWork();
  p_.speech_.CancelSpeech();
  p_.setState(EngineState::kListening);
  p_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", true}});
  p_.tasks.Go([this, deadline] { expireSystemChatCapture(deadline); });
  return {};
}

base::Error Pipeline::BeginSystemChatCapture() {
  return system_.BeginSystemChatCapture();
}

void SystemStage::clearSystemChatWindowLocked() {
  p_.systemChatCapture = false;
  p_.systemChatDeadline = base::MonoTime{};
  p_.systemChatRecording = false;
  p_.systemChatCaptureDiscard = false;
  p_.systemChatCaptureAuthority = gatewayResolveAuthority{};
  p_.systemChatCaptureOwnerID.clear();
  p_.kwsActivated = false;
  p_.kwsLastKeyword.clear();
}

void SystemStage::expireSystemChatCapture(base::MonoTime deadline) {
  if (p_.clock.Sleep(p_.stopCh.ctx, deadline - p_.clock.Now())) return;  // stopped
  {
    std::unique_lock lk(p_.mu);
    // Only this window, and only while nothing was recorded in it: a window whose recording
    // started ends with its utterance.
    if (!p_.systemChatCapture || p_.systemChatDeadline != deadline || p_.systemChatRecording ||
        p_.state == EngineState::kRecording || p_.state == EngineState::kProcessing) {
      return;
    }
    clearSystemChatWindowLocked();
  }
  p_.kwsActivatedCh.TrySend(Signal{});
  p_.setState(EngineState::kListening);
  p_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

void SystemStage::CancelSystemChatCapture() {
  bool recording;
  {
    std::unique_lock lk(p_.mu);
    recording = p_.systemChatRecording;
    p_.systemChatCapture = false;
    p_.systemChatDeadline = base::MonoTime{};
    if (recording) {
      // The rest stays so that the utterance is recognised and dropped when it ends.
      p_.systemChatCaptureDiscard = true;
      p_.kwsActivated = false;
      p_.kwsLastKeyword.clear();
    } else {
      clearSystemChatWindowLocked();
    }
  }
  p_.compositeCancellationGeneration.fetch_add(1);
  p_.cancelPendingGatewayResolveWork();
  p_.speech_.CancelSpeech();
  if (!recording) {
    p_.kwsActivatedCh.TrySend(Signal{});
    p_.setState(EngineState::kListening);
  }
  p_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
}

void Pipeline::CancelSystemChatCapture() {
  system_.CancelSystemChatCapture();
}

SystemStage::systemChatSpeechFinish SystemStage::finishSystemChatSpeechCapture(
    const speechCapture& capture) {
  if (capture.inputSource != "system_chat") return {};
  std::unique_lock lk(p_.mu);
  if (capture.systemOwnerID == p_.systemChatCaptureOwnerID &&
      (p_.systemChatCapture || p_.systemChatRecording || p_.systemChatCaptureDiscard)) {
    systemChatSpeechFinish f{p_.systemChatCaptureOwnerID, p_.systemChatCaptureDiscard, true,
                             p_.systemChatCaptureAuthority};
    clearSystemChatWindowLocked();
    return f;
  }
  // The window was replaced or already closed: the utterance is not its own.
  return {capture.systemOwnerID, true, true, capture.authority};
}

}  // namespace ombrel::engine
