#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

constexpr auto kPartialInterval = std::chrono::milliseconds(120);
// The first chunk after a start already asks for a partial.
constexpr auto kFirstPartialBackdate = std::chrono::milliseconds(150);
constexpr auto kDefaultSilenceGrace = std::chrono::milliseconds(75);
constexpr auto kSystemChatSilenceGrace = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<STTEngine> ListeningStage::currentSTT() {
  std::shared_lock lk(locks_.mu);
  return speechInput_.stt;
}

void ListeningStage::startVADRecordingWithPTTPreRoll(const audioSampleChunk& chunk, vadLoopRuntime& rt,
                                               const vadSampleFlags& flags) {
  clearInputWarning();
  rt.recording = true;
  rt.lastPartialAt = ctx_.clock.Now() - kFirstPartialBackdate;
  rt.pttSilenceSince = {};

  uint64_t startTestGeneration = 0;
  std::string startTestToken;
  {
    std::unique_lock lk(locks_.mu);
    if (testModeActive) {
      startTestGeneration = testGeneration;
      startTestToken = testSessionToken;
    }
    if (systemChatCapture) systemChatRecording = true;
    partialText.clear();
  }
  if (auto recogniser = currentSTT()) recogniser->Reset();
  feedSpeechStartSamples(chunk, rt, flags);
  notifySpeechStart();

  rt.capture = speechCaptureMetadata();
  rt.capture.testGeneration = startTestGeneration;
  rt.capture.testSessionToken = startTestToken;

  core_.telemetryEmit("Listening Started");
  if (core_.currentTelemetry()) {
    TelemetryMetadata meta{
        {"synthetic_leading_silence_ms", "0"},
        {"start_samples", std::to_string(chunk.samples.size())},
        {"profile_ptt_pressed", flags.profilePTTActive ? "true" : "false"},
        {"system_ptt_pressed", flags.systemPTTActive ? "true" : "false"},
    };
    if (auto diag = core_.sttDiagnosticsMetadata()) {
      for (auto& [k, v] : *diag) meta[k] = v;
    }
    core_.telemetryEmit("STT Capture Started", meta);
  }
}

void ListeningStage::feedSpeechStartSamples(const audioSampleChunk& chunk, vadLoopRuntime& rt,
                                      const vadSampleFlags& flags) {
  Samples preRoll;
  if (flags.profilePTTActive || flags.systemPTTActive) {
    // The loop pre-roll is not used for a key: the capture history holds what led up to it.
    preRoll = chunk.hasPTTPreRoll ? chunk.pttPreRoll : readPTTPreRoll(flags);
  } else {
    preRoll = rt.preRoll.Read();
  }
  std::shared_ptr<STTEngine> recogniser = currentSTT();
  if (!recogniser) return;
  if (!preRoll.empty()) recogniser->FeedSamples(preRoll);
  recogniser->FeedSamples(chunk.samples);
}

Samples ListeningStage::readPTTPreRoll(const vadSampleFlags& flags) {
  if ((flags.profilePTTEnabled || flags.systemPTTEnabled) &&
      (flags.profilePTTActive || flags.systemPTTActive)) {
    return captureHistory.ReadLatest(static_cast<int64_t>(kPTTPreRollSamples));
  }
  return {};
}

void ListeningStage::notifySpeechStart() {
  {
    std::unique_lock lk(locks_.mu);
    ++quickReactSpeechGeneration;
  }
  // A quick-react cycle armed before this speech start cancels itself.
  resolution_->cancelQuickReactOnSpeech();
  enqueueSpeechEvent(speechEvent{speechEventType::kSpeechStarted, {}});
}

gatewayResolveAuthority ListeningStage::captureSpeechAuthority() {
  gatewayResolveAuthority a = resolution_->captureGatewayResolveAuthorityWithToken(true);
  a.compositeCancellationScoped = true;
  return a;
}

speechCapture ListeningStage::speechCaptureMetadata() {
  speechCapture c;
  c.authority = captureSpeechAuthority();
  c.authority.profileScoped = true;
  std::shared_lock lk(locks_.mu);
  c.speechStartGeneration = quickReactSpeechGeneration;
  if (testModeActive) {
    c.testGeneration = testGeneration;
    c.testSessionToken = testSessionToken;
  }
  if (systemChatCapture) {
    c.inputSource = "system_chat";
    c.systemOwnerID = systemChatCaptureOwnerID;
    c.authority = systemChatCaptureAuthority;  // pinned when the capture was opened
  } else if (kwsLastKeyword == kKeywordSystem) {
    c.inputSource = "system_wake";
  }
  return c;
}

void ListeningStage::updateVADRecording(SampleSpan samples, vadLoopRuntime& rt) {
  std::shared_ptr<STTEngine> recogniser = currentSTT();
  if (recogniser) recogniser->FeedSamples(samples);
  const base::MonoTime now = ctx_.clock.Now();
  if (now - rt.lastPartialAt < kPartialInterval) return;
  const std::string partial = recogniser ? recogniser->GetPartialResult() : std::string();
  if (!partial.empty()) {
    {
      std::unique_lock lk(locks_.mu);
      partialText = partial;
    }
    nlohmann::json payload{{"partial", partial}};
    if (!rt.capture.testSessionToken.empty()) {
      payload["testSessionToken"] = rt.capture.testSessionToken;
    }
    core_.emit("ombrel:transcription", payload);
  }
  rt.lastPartialAt = now;
}

std::chrono::nanoseconds ListeningStage::currentSpeechEndSilenceGrace() {
  std::shared_lock lk(locks_.mu);
  if (systemChatCapture) return kSystemChatSilenceGrace;
  if (speechEndSilenceGrace > std::chrono::nanoseconds::zero()) return speechEndSilenceGrace;
  return kDefaultSilenceGrace;
}

void ListeningStage::finishVADRecording(vadLoopRuntime& rt) {
  rt.recording = false;
  rt.lastPartialAt = {};
  rt.silenceSince = {};
  rt.pttSilenceSince = {};
  rt.preRoll.Reset();

  std::string source;
  base::MonoTime releasedAt;
  {
    std::lock_guard lk(pttMu);
    source = base::TrimmedLowerASCII(pttSource);
    releasedAt = profilePTTLastRelease;
    pttSource.clear();
  }
  if (source == kKeywordProfile) completeProfilePTTInput(releasedAt);

  speechCapture capture = std::move(rt.capture);
  rt.capture = {};
  if (capture.inputSource.empty()) {
    if (source == kKeywordSystem) capture.inputSource = "system_ptt";
    if (source == kKeywordProfile) capture.inputSource = "profile";
  }
  capture = finalizeSpeechCapture(std::move(capture));
  enqueueSpeechEvent(speechEvent{speechEventType::kSpeechEnded, std::move(capture)});
}

}  // namespace ombrel::engine
