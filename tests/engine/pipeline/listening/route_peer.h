// Test access to the speech-routing side of the pipeline, and a recorder of everything the
// controller hands on.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineRouteTestPeer : PipelineTestAccess {
 public:
  explicit PipelineRouteTestPeer(Pipeline& p) : p_(p) {}

  void SpeechStart() { ListeningStageTestPeer::handlePipelineSpeechStart(listeningOf(p_)); }
  void SpeechEnd(speechCapture c) { ListeningStageTestPeer::handlePipelineSpeechEnd(listeningOf(p_), std::move(c)); }
  void Enqueue(speechEvent e) { ListeningStageTestPeer::enqueueSpeechEvent(listeningOf(p_), std::move(e)); }
  std::string Normalize(const std::string& t, bool lower = true) {
    return listeningOf(p_).normalizeTranscriptForRoutingMode(t, lower);
  }
  // What the forced push-to-talk finalisation reports when nothing was recorded.
  bool OnboardingNothingHeard() { return ListeningStageTestPeer::routeOnboardingCapture(listeningOf(p_), "", 0.0f); }
  bool SniperCapture(const std::string& t) { return ListeningStageTestPeer::captureSniperContextIfArmed(listeningOf(p_), t); }
  void SniperRelease(base::MonoTime at) { ListeningStageTestPeer::clearSniperContextForRelease(listeningOf(p_), at); }

  // A capture as the voice-activity loop tags it: fenced by the current generation.
  speechCapture Capture(const std::string& text, const std::string& source = "profile") {
    speechCapture c;
    c.result.Text = text;
    c.result.Confidence = 0.75f;
    c.inputSource = source;
    c.authority.compositeCancellationScoped = true;
    c.authority.compositeCancellationGeneration = ctxOf(p_).compositeCancellationGeneration.load();
    if (source == "system_chat") {
      std::shared_lock lk(locksOf(p_).mu);
      c.systemOwnerID = ListeningStageTestPeer::systemChatCaptureOwnerID(listeningOf(p_));
    }
    return c;
  }

  template <typename Fn>
  void WithState(Fn&& fn) {  // under mu, for fields other parts of the engine set
    std::unique_lock lk(locksOf(p_).mu);
    fn(p_);
  }
  template <typename Fn>
  void WithPTT(Fn&& fn) {
    std::lock_guard lk(ListeningStageTestPeer::pttMu(listeningOf(p_)));
    fn(p_);
  }
  void SetTestMode(bool active, uint64_t generation) {
    WithState([&](Pipeline& p) {
      ListeningStageTestPeer::testModeActive(listeningOf(p)) = active;
      ListeningStageTestPeer::testGeneration(listeningOf(p)) = generation;
      ListeningStageTestPeer::testResultConsumed(listeningOf(p)) = false;
      ListeningStageTestPeer::testModeProfileID(listeningOf(p)) = "prof";
      ListeningStageTestPeer::testSessionToken(listeningOf(p)) = "tok";
    });
  }
  void SetSequenceConfirming() {
    WithState([](Pipeline& p) {
      ctxOf(p).sequencesEnabled = true;
      ResponseStageTestPeer::seqState(responseOf(p)) = SequenceState{"s", 0, 2, "confirming"};
    });
  }
  void SetSystemChatRecording() {
    WithState([](Pipeline& p) { ListeningStageTestPeer::systemChatRecording(listeningOf(p)) = true; });
  }
  void SetPartial(const std::string& t) {
    WithState([&](Pipeline& p) { ListeningStageTestPeer::partialText(listeningOf(p)) = t; });
  }
  void SetWakeActivation(const std::string& keyword) {
    WithState([&](Pipeline& p) {
      ListeningStageTestPeer::kwsActivated(listeningOf(p)) = !keyword.empty();
      ListeningStageTestPeer::kwsLastKeyword(listeningOf(p)) = keyword;
    });
  }
  bool WakeActivated() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::kwsActivated(listeningOf(p_));
  }
  base::MonoTime FollowUpUntil() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::wakeWordFollowUpUntil(listeningOf(p_));
  }
  bool OnboardingActive() { return ListeningStageTestPeer::onboardingCaptureActive(listeningOf(p_)); }
  bool SystemChatOpen() {
    std::shared_lock lk(locksOf(p_).mu);
    return ListeningStageTestPeer::systemChatCapture(listeningOf(p_));
  }
  void ArmSniper(bool followUp, bool submit) {
    WithPTT([&](Pipeline& p) {
      ListeningStageTestPeer::sniperContextArmed(listeningOf(p)) = true;
      ListeningStageTestPeer::sniperContextPending(listeningOf(p)) = true;
      ListeningStageTestPeer::sniperContextFollowUp(listeningOf(p)) = followUp;
      ListeningStageTestPeer::sniperContextSubmit(listeningOf(p)) = submit;
      ListeningStageTestPeer::pttSecondPressAt(listeningOf(p)) = ctxOf(p).clock.Now();
    });
  }
  struct SniperContext {
    bool armed, pending, followUp, submit, promptPressed, doublePress;
    std::string source;
  };
  SniperContext Sniper() {
    std::lock_guard lk(ListeningStageTestPeer::pttMu(listeningOf(p_)));
    return {ListeningStageTestPeer::sniperContextArmed(listeningOf(p_)),  ListeningStageTestPeer::sniperContextPending(listeningOf(p_)),   ListeningStageTestPeer::sniperContextFollowUp(listeningOf(p_)),
            ListeningStageTestPeer::sniperContextSubmit(listeningOf(p_)), ListeningStageTestPeer::sniperPromptPTTPressed(listeningOf(p_)), ListeningStageTestPeer::pttDoublePressActive(listeningOf(p_)),
            ListeningStageTestPeer::pttSource(listeningOf(p_))};
  }
  std::optional<bool> TakeConfirmReply() { return ResponseStageTestPeer::confirmCh(responseOf(p_)).TryReceive(); }
  std::optional<std::string> TakeSequenceReply() { return ResponseStageTestPeer::seqConfirmCh(responseOf(p_))->TryReceive(); }
  bool TakeRearm() { return ListeningStageTestPeer::kwsActivatedCh(listeningOf(p_)).TryReceive().has_value(); }
  bool TakeSpeechCancel() { return SpeechStageTestPeer::ttsCancelCh(speechOf(p_)).TryReceive().has_value(); }
  uint64_t CompositeGeneration() { return ctxOf(p_).compositeCancellationGeneration.load(); }

 private:
  Pipeline& p_;
};

namespace testing {

// Every hand-off logs one line; the slots that answer a question answer as configured.
class RouteRecorder {
 public:
  speechRoutingHandoffs Handoffs() {
    speechRoutingHandoffs h;
    h.resolveNaturalSpokenTranscript = [this](const std::string& t, const speechCapture& c) {
      Add("natural:" + t);
      std::lock_guard lk(mu_);
      lastCapture = c;
    };
    h.routeStreamingClarificationAnswer = [this](const std::string& t) {
      if (!clarificationWaiting) return false;
      Add("clarify:" + t);
      return true;
    };
    h.speakCurrentConfirmationCopy = [this](const std::string& k) { Add("speak:" + k); };
    h.speakSystemConfirmationPrompt = [this](const std::string& t) { Add("prompt:" + t); };
    h.speakSystemErrorCopy = [this](const std::string& k) { Add("error:" + k); };
    h.hasPendingSystemAction = [this] { return pending; };
    h.pendingSystemActionPresent = [this] { return pending.pending || pending.expired; };
    h.handlePendingSystemConfirmationText = [this](const std::string& t) {
      Add("pending-answer:" + t);
      return true;
    };
    h.systemConfirmationDecision = [](const std::string& t) -> std::pair<std::string, bool> {
      if (t == "yes") return {"confirm", true};
      if (t == "cancel" || t == "no") return {"cancel", true};
      return {"", false};
    };
    h.currentSystemChatSinkOwnerID = [this] {
      std::lock_guard lk(mu_);
      return owner;
    };
    h.systemChatOwnerStillCurrent = [this](const std::string& o) {
      std::lock_guard lk(mu_);
      return o == owner;
    };
    h.beginSystemChatTurn = [this](const std::string& t, const std::string& ch,
                                   const std::string& o) { Add("turn:" + ch + ":" + o + ":" + t); };
    h.startSystemTranscriptResolve = [this](const std::string& t, const std::string& source,
                                            uint64_t, const std::optional<gatewayResolveAuthority>&) {
      Add("system:" + source + ":" + t);
    };
    h.handleTestCommand = [this](const std::string& t, const std::string& profile, uint64_t gen,
                                 const std::string& token) {
      Add("test:" + t + ":" + profile + ":" + std::to_string(gen) + ":" + token);
    };
    return h;
  }

  void Add(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Calls other than the chat turns.
  std::vector<std::string> Routes() {
    std::vector<std::string> out;
    for (auto& c : Calls()) {
      if (!c.starts_with("turn:")) out.push_back(c);
    }
    return out;
  }
  void SetOwner(std::string o) {
    std::lock_guard lk(mu_);
    owner = std::move(o);
  }
  void Clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

  std::atomic<bool> clarificationWaiting{false};
  pendingSystemActionStatus pending;
  speechCapture lastCapture;

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string owner;
};

}  // namespace testing
}  // namespace ombrel::engine
