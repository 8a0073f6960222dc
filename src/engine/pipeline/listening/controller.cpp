#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/listening/transcript_cleanup.h"

namespace ombrel::engine {
namespace {

constexpr auto kWakeWordFollowUp = std::chrono::seconds(2);

}  // namespace

void ListeningStage::SetSpeechRoutingHandoffs(speechRoutingHandoffs handoffs) {
  routingHandoffs.store(std::make_shared<const speechRoutingHandoffs>(std::move(handoffs)));
}

std::shared_ptr<const speechRoutingHandoffs> ListeningStage::currentRouting() {
  return routingHandoffs.load();
}

bool ListeningStage::authorityUnchanged(const gatewayResolveAuthority& authority) {
  auto r = currentRouting();
  if (r->gatewayResolveAuthorityUnchanged) return r->gatewayResolveAuthorityUnchanged(authority);
  if (run_.stopped.load()) return false;
  return !authority.compositeCancellationScoped ||
         authority.compositeCancellationGeneration == ctx_.compositeCancellationGeneration.load();
}

std::optional<speechEvent> ListeningStage::dequeueSpeechEvent() {
  std::lock_guard lk(speechEventMu);
  if (speechEventQueue.empty()) return std::nullopt;
  speechEvent e = std::move(speechEventQueue.front());
  speechEventQueue.erase(speechEventQueue.begin());
  return e;
}

EngineState ListeningStage::currentPipelineState() {
  std::shared_lock lk(locks_.mu);
  return run_.state;
}

void ListeningStage::handlePipelineSpeechStart() {
  EngineState now;
  {
    std::unique_lock lk(locks_.mu);
    wakeWordFollowUpUntil = base::MonoTime{};  // this utterance takes the follow-up over
    now = run_.state;
  }
  if (now == EngineState::kQuickReactAnnouncing || now == EngineState::kConfirming) return;
  core_.setState(EngineState::kRecording);
  core_.telemetryEmit("Voice Detected");
}

void ListeningStage::handlePipelineSpeechEnd(speechCapture capture) {
  bool inTestMode;
  {
    std::shared_lock lk(locks_.mu);
    inTestMode = testModeActive;
    const bool admitted = inTestMode ? capture.testGeneration == testGeneration &&
                                           !testResultConsumed
                                     : capture.testGeneration == 0;
    if (!admitted) return;
  }
  core_.telemetryStartCycle();
  core_.telemetryEmit("Speech Detected");
  if (routeSpeechEndToPendingSTT(capture)) return;

  const std::string text = capture.result.Text;
  const float confidence = capture.result.Confidence;
  const bool onboarding = onboardingCaptureActive();
  if (!onboarding)
    core_.telemetryEmit("Transcription Complete", TelemetryMetadata{{"text", text}});
  std::string t = normalizeTranscriptForRoutingMode(text, true);
  if (!onboarding) emitTranscriptNormalizationTelemetry(text, t);
  if (!t.empty()) core_.emit("ombrel:first-voice-detected", nlohmann::json());

  if (inTestMode) {
    routeTestCommand(t, capture.testGeneration);
    core_.telemetryEndCycle();
    return;
  }
  if (routeOnboardingCapture(t, confidence)) return;

  const systemChatSpeechFinish chat = system_->finishSystemChatSpeechCapture(capture);
  auto routing = currentRouting();
  if (chat.isSystemChat) {
    if (!chat.discarded)
      core_.emit("ombrel:system-chat-capture", nlohmann::json{{"active", false}});
    const bool ownerCurrent = !routing->systemChatOwnerStillCurrent ||
                              routing->systemChatOwnerStillCurrent(chat.owner);
    if (chat.discarded || !authorityUnchanged(chat.pinned) || !ownerCurrent) {
      core_.telemetryEndCycle();
      core_.setState(EngineState::kListening);
      return;
    }
  }
  if (captureSniperContextIfArmed(t)) {
    core_.telemetryEndCycle();
    core_.setState(EngineState::kListening);
    return;
  }
  if (t.empty()) {
    if (currentPipelineState() == EngineState::kConfirming) {
      if (routing->speakCurrentConfirmationCopy) {
        routing->speakCurrentConfirmationCopy("please_say_yes_or_no");
      }
      core_.telemetryEndCycle();
      return;
    }
    if (armWakeWordFollowUpWindow()) {
      core_.telemetryEmit("Wake Word Awaiting Follow-up",
                             TelemetryMetadata{{"timeout_ms", "2000"}});
    }
    core_.telemetryEndCycle();
    core_.setState(EngineState::kListening);
    return;
  }
  if (!chat.isSystemChat && routing->routeStreamingClarificationAnswer &&
      routing->routeStreamingClarificationAnswer(t)) {
    core_.telemetryEndCycle();
    return;
  }

  const std::string source = chat.isSystemChat ? "system_chat" : capture.inputSource;
  if (source.empty() || source == "profile") {
    if (routeTextToConfirmation(t, false)) return;
    if (routeSequenceConfirmation(t)) return;
    // A cancellation since the recording started (a push-to-talk press, a capture being
    // opened) leaves the state to whoever cancelled.
    if (ctx_.compositeCancellationGeneration.load() ==
        capture.authority.compositeCancellationGeneration) {
      capture.processingStateRevision = core_.setState(EngineState::kProcessing);
    }
    if (routing->resolveNaturalSpokenTranscript) {
      routing->resolveNaturalSpokenTranscript(t, capture);
    } else {
      core_.telemetryEndCycle();
      if (capture.processingStateRevision != 0) {
        core_.releaseProcessingStateRevision(capture.processingStateRevision);
      } else if (currentPipelineState() == EngineState::kRecording) {
        core_.setState(EngineState::kListening);
      }
    }
    return;
  }

  // Addressed to the assistant itself.
  if (currentPipelineState() == EngineState::kConfirming) {
    const bool systemActionStored =
        routing->pendingSystemActionPresent && routing->pendingSystemActionPresent();
    if (!systemActionStored) {  // an always-confirm question is answered by profile speech only
      core_.telemetryEndCycle();
      return;
    }
  }
  t = routing->stripSystemScopePrefix ? routing->stripSystemScopePrefix(t)
                                      : std::string(base::TrimUnicodeSpace(t));
  if (routing->beginSystemChatTurn) {
    routing->beginSystemChatTurn(t, "voice", chat.isSystemChat ? chat.owner : std::string());
  }
  if (routeTextToConfirmation(t, true)) {
    core_.telemetryEndCycle();
    return;
  }
  const uint64_t revision = core_.setState(EngineState::kProcessing);
  std::optional<gatewayResolveAuthority> pinned;
  if (chat.isSystemChat) pinned = chat.pinned;
  if (routing->startSystemTranscriptResolve) {
    routing->startSystemTranscriptResolve(t, source, revision, pinned);
  } else {
    core_.telemetryEndCycle();
    core_.releaseProcessingStateRevision(revision);
  }
}

// An utterance that ends while a quick-react announcement plays is never resolved; the
// quick-react cycle hears of it through the speech start and cancels itself.
bool ListeningStage::routeSpeechEndToPendingSTT(const speechCapture& capture) {
  if (currentPipelineState() != EngineState::kQuickReactAnnouncing) return false;
  if (!normalizeTranscriptForRoutingMode(capture.result.Text, true).empty()) {
    core_.emit("ombrel:first-voice-detected", nlohmann::json());
  }
  return true;
}

std::string ListeningStage::normalizeTranscriptForRoutingMode(std::string_view text, bool lowerCase) {
  auto finish = [lowerCase](std::string s) {
    return lowerCase ? base::ToLowerSimple(s) : s;
  };
  std::string t = finish(cleanCommonSTTCommandArtifacts(base::TrimUnicodeSpace(text)));
  if (t.empty()) return {};
  bool active;
  std::string lastKeyword, systemWord, profileWord;
  {
    std::shared_lock lk(locks_.mu);
    active = kwsActive;
    lastKeyword = base::TrimmedLowerASCII(kwsLastKeyword);
    systemWord = base::TrimmedUnicode(systemWakeWord);
    profileWord = base::TrimmedUnicode(profileWakeWord);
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

void ListeningStage::emitTranscriptNormalizationTelemetry(const std::string& raw,
                                                    const std::string& normalized) {
  auto t = core_.currentTelemetry();
  if (!t) return;
  t->Emit("Transcript Normalized", TelemetryMetadata{{"raw_text", raw},
                                                     {"normalized_text", normalized},
                                                     {"changed", raw != normalized ? "true"
                                                                                   : "false"}});
}

bool ListeningStage::armWakeWordFollowUpWindow() {
  base::MonoTime until;
  {
    std::unique_lock lk(locks_.mu);
    if (!kwsActive || !kwsActivated || base::TrimmedUnicode(kwsLastKeyword).empty()) return false;
    until = ctx_.clock.Now() + kWakeWordFollowUp;
    wakeWordFollowUpUntil = until;
  }
  run_.tasks.Go([this, until] { waitAndExpireWakeWordFollowUp(until); });
  return true;
}

void ListeningStage::waitAndExpireWakeWordFollowUp(base::MonoTime until) {
  if (ctx_.clock.Sleep(run_.stopCh.ctx, until - ctx_.clock.Now())) return;  // stopped
  std::unique_lock lk(locks_.mu);
  // A speech start in between took the window over, and with it the activation.
  if (wakeWordFollowUpUntil != until || ctx_.clock.Now() < until) return;
  wakeWordFollowUpUntil = base::MonoTime{};
  kwsActivated = false;
  kwsLastKeyword.clear();
}

}  // namespace ombrel::engine
