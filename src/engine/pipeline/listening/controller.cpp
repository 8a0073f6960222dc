#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/trim.h"
#include "base/unicode.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/listening/transcript_cleanup.h"

namespace ombrel::engine {
namespace {

constexpr auto kWakeWordFollowUp = std::chrono::seconds(2);

}  // namespace

void Pipeline::SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) {
  routingHandoffs.store(std::make_shared<const speechRoutingHandoffs>(std::move(handoffs)));
}

std::shared_ptr<const speechRoutingHandoffs> Pipeline::currentRouting() {
  return routingHandoffs.load();
}

bool Pipeline::authorityUnchanged(const gatewayResolveAuthority& authority) {
  auto r = currentRouting();
  if (r->gatewayResolveAuthorityUnchanged) return r->gatewayResolveAuthorityUnchanged(authority);
  if (stopped.load()) return false;
  return !authority.compositeCancellationScoped ||
         authority.compositeCancellationGeneration == compositeCancellationGeneration.load();
}

std::optional<speechEvent> Pipeline::dequeueSpeechEvent() {
  std::lock_guard lk(speechEventMu);
  if (speechEventQueue.empty()) return std::nullopt;
  speechEvent e = std::move(speechEventQueue.front());
  speechEventQueue.erase(speechEventQueue.begin());
  return e;
}

EngineState Pipeline::currentPipelineState() {
  std::shared_lock lk(mu);
  return state;
}

void Pipeline::handlePipelineSpeechStart() {
  EngineState now;
  {
    std::unique_lock lk(mu);
    wakeWordFollowUpUntil = base::MonoTime{};  // this utterance takes the follow-up over
    now = state;
  }
  if (now == EngineState::kQuickReactAnnouncing || now == EngineState::kConfirming) return;
  setState(EngineState::kRecording);
  telemetryEmit("Voice Detected");
}

void Pipeline::handlePipelineSpeechEnd(speechCapture capture) {
  bool inTestMode;
  {
    std::shared_lock lk(mu);
    inTestMode = testModeActive;
    const bool admitted = inTestMode ? capture.testGeneration == testGeneration &&
                                           !testResultConsumed
                                     : capture.testGeneration == 0;
    if (!admitted) return;
  }
  telemetryStartCycle();
  telemetryEmit("Speech Detected");
  if (routeSpeechEndToPendingSTT(capture)) return;

  const std::string text = capture.result.Text;
  const float confidence = capture.result.Confidence;
  const bool onboarding = onboardingCaptureActive();
  if (!onboarding) telemetryEmit("Transcription Complete", TelemetryMetadata{{"text", text}});
  std::string t = normalizeTranscriptForRoutingMode(text, true);
  if (!onboarding) emitTranscriptNormalizationTelemetry(text, t);
  if (!t.empty()) emit("ombrel:first-voice-detected", nlohmann::json());

  if (inTestMode) {
    routeTestCommand(t, capture.testGeneration);
    telemetryEndCycle();
    return;
  }
  if (routeOnboardingCapture(t, confidence)) return;

  const SystemStage::systemChatSpeechFinish chat = system_.finishSystemChatSpeechCapture(capture);
  auto routing = currentRouting();
  if (chat.isSystemChat) {
    if (!chat.discarded) emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
    const bool ownerCurrent = !routing->systemChatOwnerStillCurrent ||
                              routing->systemChatOwnerStillCurrent(chat.owner);
    if (chat.discarded || !authorityUnchanged(chat.pinned) || !ownerCurrent) {
      telemetryEndCycle();
      setState(EngineState::kListening);
      return;
    }
  }
  if (captureSniperContextIfArmed(t)) {
    telemetryEndCycle();
    setState(EngineState::kListening);
    return;
  }
  if (t.empty()) {
    if (currentPipelineState() == EngineState::kConfirming) {
      if (routing->speakCurrentConfirmationCopy) {
        routing->speakCurrentConfirmationCopy("please_say_yes_or_no");
      }
      telemetryEndCycle();
      return;
    }
    if (armWakeWordFollowUpWindow()) {
      telemetryEmit("Wake Word Awaiting Follow-up", TelemetryMetadata{{"timeout_ms", "2000"}});
    }
    telemetryEndCycle();
    setState(EngineState::kListening);
    return;
  }
  if (!chat.isSystemChat && routing->routeStreamingClarificationAnswer &&
      routing->routeStreamingClarificationAnswer(t)) {
    telemetryEndCycle();
    return;
  }

  const std::string source = chat.isSystemChat ? "system_chat" : capture.inputSource;
  if (source.empty() || source == "profile") {
    if (routeTextToConfirmation(t, false)) return;
    if (routeSequenceConfirmation(t)) return;
    // A cancellation since the recording started (a push-to-talk press, a capture being
    // opened) leaves the state to whoever cancelled.
    if (compositeCancellationGeneration.load() ==
        capture.authority.compositeCancellationGeneration) {
      capture.processingStateRevision = setState(EngineState::kProcessing);
    }
    if (routing->resolveNaturalSpokenTranscript) {
      routing->resolveNaturalSpokenTranscript(t, capture);
    } else {
      telemetryEndCycle();
      if (capture.processingStateRevision != 0) {
        releaseProcessingStateRevision(capture.processingStateRevision);
      } else if (currentPipelineState() == EngineState::kRecording) {
        setState(EngineState::kListening);
      }
    }
    return;
  }

  // Addressed to the assistant itself.
  if (currentPipelineState() == EngineState::kConfirming) {
    const bool systemActionStored =
        routing->pendingSystemActionPresent && routing->pendingSystemActionPresent();
    if (!systemActionStored) {  // an always-confirm question is answered by profile speech only
      telemetryEndCycle();
      return;
    }
  }
  t = routing->stripSystemScopePrefix ? routing->stripSystemScopePrefix(t)
                                      : std::string(base::TrimUnicodeSpace(t));
  if (routing->beginSystemChatTurn) {
    routing->beginSystemChatTurn(t, "voice", chat.isSystemChat ? chat.owner : std::string());
  }
  if (routeTextToConfirmation(t, true)) {
    telemetryEndCycle();
    return;
  }
  const uint64_t revision = setState(EngineState::kProcessing);
  std::optional<gatewayResolveAuthority> pinned;
  if (chat.isSystemChat) pinned = chat.pinned;
  if (routing->startSystemTranscriptResolve) {
    routing->startSystemTranscriptResolve(t, source, revision, pinned);
  } else {
    telemetryEndCycle();
    releaseProcessingStateRevision(revision);
  }
}

// An utterance that ends while a quick-react announcement plays is never resolved; the
// quick-react cycle hears of it through the speech start and cancels itself.
bool Pipeline::routeSpeechEndToPendingSTT(const speechCapture& capture) {
  if (currentPipelineState() != EngineState::kQuickReactAnnouncing) return false;
  if (!normalizeTranscriptForRoutingMode(capture.result.Text, true).empty()) {
    emit("ombrel:first-voice-detected", nlohmann::json());
  }
  return true;
}

std::string Pipeline::normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase) {
  auto finish = [lowerCase](std::string s) {
    return lowerCase ? base::ToLowerSimple(s) : s;
  };
  std::string t = finish(cleanCommonSTTCommandArtifacts(base::TrimUnicodeSpace(text)));
  if (t.empty()) return {};
  bool active;
  std::string lastKeyword, systemWord, profileWord;
  {
    std::shared_lock lk(mu);
    active = kwsActive;
    lastKeyword = pipelineTrimLower(kwsLastKeyword);
    systemWord = pipelineTrim(systemWakeWord);
    profileWord = pipelineTrim(profileWakeWord);
  }
  if (!active) return t;
  std::vector<std::string_view> candidates;
  if (lastKeyword == "system" && !systemWord.empty()) candidates.push_back(systemWord);
  if (lastKeyword == "profile" && !profileWord.empty()) candidates.push_back(profileWord);
  if (!systemWord.empty()) candidates.push_back(systemWord);
  if (!profileWord.empty()) candidates.push_back(profileWord);
  for (std::string_view phrase : kBuiltInWakePhrases) candidates.push_back(phrase);
  for (std::string_view phrase : candidates) {
    auto [rest, matched] = trimWakeWordPrefix(t, phrase);
    if (matched) return finish(cleanCommonSTTCommandArtifacts(rest));
  }
  return t;
}

void Pipeline::emitTranscriptNormalizationTelemetry(const std::string& raw,
                                                    const std::string& normalized) {
  auto t = currentTelemetry();
  if (!t) return;
  t->Emit("Transcript Normalized", TelemetryMetadata{{"raw_text", raw},
                                                     {"normalized_text", normalized},
                                                     {"changed", raw != normalized ? "true"
                                                                                   : "false"}});
}

bool Pipeline::armWakeWordFollowUpWindow() {
  base::MonoTime until;
  {
    std::unique_lock lk(mu);
    if (!kwsActive || !kwsActivated || pipelineTrim(kwsLastKeyword).empty()) return false;
    until = clock.Now() + kWakeWordFollowUp;
    wakeWordFollowUpUntil = until;
  }
  tasks.Go([this, until] { waitAndExpireWakeWordFollowUp(until); });
  return true;
}

void Pipeline::waitAndExpireWakeWordFollowUp(base::MonoTime until) {
  if (clock.Sleep(stopCh.ctx, until - clock.Now())) return;  // stopped
  std::unique_lock lk(mu);
  // A speech start in between took the window over, and with it the activation.
  if (wakeWordFollowUpUntil != until || clock.Now() < until) return;
  wakeWordFollowUpUntil = base::MonoTime{};
  kwsActivated = false;
  kwsLastKeyword.clear();
}

}  // namespace ombrel::engine
