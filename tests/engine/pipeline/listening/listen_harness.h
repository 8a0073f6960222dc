// A scripted listening front end: audio goes through the real capture callback in 160-sample
// (10 ms) chunks on a FakeClock, and the test thread runs the voice-activity loop's steps
// itself, so every recording rule is checked in a fixed order without the loop's thread. The
// detector answers from a per-frame script (or, without one, "speech" for a loud frame), or is
// a real one given to the constructor; the recogniser reports what it was fed. Speech events taken from the controller queue are
// interleaved with the emitted events in one journal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/time/fake_clock.h"
#include "engine/fakes/event_recorder.h"
#include "engine/fakes/fake_components.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

// Test access to the listening front end's internals.
class PipelineListenPeer : PipelineTestAccess {
 public:
  explicit PipelineListenPeer(Pipeline& p) : p_(p) {}

  void Deliver(const Samples& s) { ListeningStageTestPeer::onAudioSamples(listeningOf(p_), s, 0.1); }
  std::optional<audioSampleChunk> TakeQueued() { return ListeningStageTestPeer::samplesCh(listeningOf(p_)).TryReceive(); }
  size_t Queued() { return ListeningStageTestPeer::samplesCh(listeningOf(p_)).Size(); }
  std::optional<audioSampleChunk> TakeDeferred() { return ListeningStageTestPeer::vadRuntime(listeningOf(p_)).nextDeferredSampleChunk(); }
  void Handle(audioSampleChunk c) { ListeningStageTestPeer::handleVADSampleChunk(listeningOf(p_), std::move(c)); }
  std::optional<pttFinalizeEvent> TakeFinalize() { return ListeningStageTestPeer::pttFinalizeCh(listeningOf(p_)).TryReceive(); }
  void Finalize(const pttFinalizeEvent& e) { ListeningStageTestPeer::handleForcedPTTFinalize(listeningOf(p_), e); }
  void Rearm() { ListeningStageTestPeer::resetVADWakeWordState(listeningOf(p_)); }
  void Press(const std::string& s) { listeningOf(p_).onPTTPress(s); }
  void Release(const std::string& s) { listeningOf(p_).onPTTRelease(s); }
  bool Recording() { return ListeningStageTestPeer::vadRuntime(listeningOf(p_)).recording; }
  size_t PreRollSize() { return ListeningStageTestPeer::vadRuntime(listeningOf(p_)).preRoll.Size(); }

  std::vector<speechEvent> TakeSpeechEvents() {
    std::lock_guard lk(ListeningStageTestPeer::speechEventMu(listeningOf(p_)));
    std::vector<speechEvent> out;
    out.swap(ListeningStageTestPeer::speechEventQueue(listeningOf(p_)));
    return out;
  }
  std::string PTTSource() {
    std::lock_guard lk(ListeningStageTestPeer::pttMu(listeningOf(p_)));
    return ListeningStageTestPeer::pttSource(listeningOf(p_));
  }
  std::string InputWarning() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).inputWarning;
  }
  // Under the state lock (WithState).
  static void SetSystemChat(Pipeline& p, bool open, const std::string& owner) {
    ListeningStageTestPeer::systemChatCapture(listeningOf(p)) = open;
    ListeningStageTestPeer::systemChatCaptureOwnerID(listeningOf(p)) = owner;
  }
  static void SetTestMode(Pipeline& p, bool on, const std::string& token) {
    ListeningStageTestPeer::testModeActive(listeningOf(p)) = on;
    ListeningStageTestPeer::testSessionToken(listeningOf(p)) = token;
    ListeningStageTestPeer::testGeneration(listeningOf(p)) = on ? 7 : 0;
  }
  template <typename Fn>
  void WithState(Fn fn) {
    std::unique_lock lk(locksOf(p_).mu);
    fn(p_);
  }

 private:
  Pipeline& p_;
};

namespace testing {

inline constexpr size_t kChunkSamples = 160;
inline constexpr auto kChunk = std::chrono::milliseconds(10);
inline constexpr int16_t kLoud = 1000;

// Speech per detector frame: the script's answers first, then loud frames count as speech.
class ScriptedVAD final : public VADEngine {
 public:
  base::Error Close() override { return {}; }
  bool Process(SampleSpan samples) override {
    std::lock_guard lk(mu_);
    ++frames_;
    if (!script_.empty()) {
      const bool s = script_.front();
      script_.pop_front();
      return s;
    }
    for (int16_t v : samples) {
      if (v > 399 || v < -399) return true;
    }
    return false;
  }
  void SetOnSpeechEnd(std::function<void()>) override {}
  void SetOnSpeechStart(std::function<void()>) override {}
  void SetSensitivity(int64_t) override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  void Script(std::vector<bool> frames) {
    std::lock_guard lk(mu_);
    script_.insert(script_.end(), frames.begin(), frames.end());
  }
  int64_t frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::deque<bool> script_;
  int64_t frames_ = 0;
};

// Answers with fixed texts and keeps every feed, so tests see exactly which audio reached it.
class RecordingSTT final : public STTEngine {
 public:
  base::Error Close() override { return {}; }
  void FeedSamples(SampleSpan s) override {
    std::lock_guard lk(mu_);
    feeds_.emplace_back(s.begin(), s.end());
  }
  STTResult GetFinalResult() override {
    std::lock_guard lk(mu_);
    return final_;
  }
  std::string GetPartialResult() override {
    std::lock_guard lk(mu_);
    ++partialPolls_;
    return partial_;
  }
  void Reset() override {
    std::lock_guard lk(mu_);
    feeds_.clear();
    ++resets_;
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  void Answer(std::string partial, STTResult final) {
    std::lock_guard lk(mu_);
    partial_ = std::move(partial);
    final_ = std::move(final);
  }
  std::vector<Samples> feeds() {
    std::lock_guard lk(mu_);
    return feeds_;
  }
  size_t fedSamples() {
    size_t n = 0;
    for (const auto& f : feeds()) n += f.size();
    return n;
  }
  int resets() {
    std::lock_guard lk(mu_);
    return resets_;
  }

 private:
  std::mutex mu_;
  std::vector<Samples> feeds_;
  std::string partial_ = "turn";
  STTResult final_{"turn left", 0.75f};
  int resets_ = 0;
  int partialPolls_ = 0;
};

// One journal line per emitted event ("ombrel:transcription partial=...") or speech event
// ("speech-start", "speech-end"), in the order they happened.
struct JournalEntry {
  std::string what;
  nlohmann::json payload;
  base::MonoTime at;
  std::optional<speechCapture> capture;
};

class ListenHarness {
 public:
  ListenHarness() : ListenHarness(nullptr) {}
  // With a detector of the caller's (nullptr: the scripted one).
  explicit ListenHarness(std::shared_ptr<VADEngine> detector) {
    pipeline = NewPipeline(capture, detector ? detector : vad, stt, kws, ptt, systemPtt, nullptr,
                           nullptr, nullptr, nullptr, nullptr,
                           [this](const std::string& name, const nlohmann::json& payload) {
                             OnEvent(name, payload);
                           },
                           nullptr, nullptr, clock);
    peer = std::make_unique<PipelineListenPeer>(*pipeline);
  }
  ~ListenHarness() {
    peer.reset();
    pipeline.reset();
  }

  // Delivers one 10 ms chunk through the capture callback (clock advanced first, so its
  // capture time is the previous now) and lets the loop take it.
  void Feed(bool loud) {
    Queue(loud);
    Pump();
  }
  void FeedFor(bool loud, std::chrono::milliseconds d) {
    for (auto t = std::chrono::milliseconds(0); t < d; t += kChunk) Feed(loud);
  }
  // One chunk of the caller's samples, the clock advanced by its length.
  void Feed(Samples chunk) {
    Advance(std::chrono::microseconds(static_cast<int64_t>(chunk.size()) * 1000 / 16));
    peer->Deliver(chunk);
    Pump();
  }
  // Delivers without letting the loop run.
  void Queue(bool loud) {
    Advance(kChunk);
    peer->Deliver(Samples(kChunkSamples, loud ? kLoud : int16_t{0}));
  }
  // What the loop would do next: held-back chunks first, then the queue.
  void Pump() {
    for (;;) {
      if (auto held = peer->TakeDeferred()) {
        peer->Handle(std::move(*held));
      } else if (auto chunk = peer->TakeQueued()) {
        peer->Handle(std::move(*chunk));
      } else {
        break;
      }
      CollectSpeechEvents();
    }
    CollectSpeechEvents();
  }

  void Press(const std::string& source) { peer->Press(source); }
  // Releases and waits until the forced finalisation task is asleep on the clock, so that
  // advancing the clock wakes it at the right time (a zero delay does not sleep).
  void Release(const std::string& source, bool sleeps = true) {
    const size_t before = clock.Waiters();
    peer->Release(source);
    if (sleeps) {
      ASSERT_TRUE(clock.BlockUntilWaiters(before + 1));
    }
  }
  // Waits for a forced finalisation that is due and runs it on the test thread.
  void RunForcedFinalize() {
    std::optional<pttFinalizeEvent> e;
    ASSERT_TRUE(EventuallyTrue([&] { return (e = peer->TakeFinalize()).has_value(); }));
    peer->Finalize(*e);
    CollectSpeechEvents();
  }

  void Advance(std::chrono::nanoseconds d) { clock.Advance(d); }

  std::vector<std::string> Names() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : journal) out.push_back(e.what);
    return out;
  }
  std::vector<JournalEntry> Journal() {
    std::lock_guard lk(mu);
    return journal;
  }
  // The entries from index from on (a long run reads only what is new).
  std::vector<JournalEntry> JournalFrom(size_t from) {
    std::lock_guard lk(mu);
    if (from >= journal.size()) return {};
    return {journal.begin() + static_cast<std::ptrdiff_t>(from), journal.end()};
  }
  std::vector<JournalEntry> Entries(const std::string& what) {
    std::vector<JournalEntry> out;
    for (auto& e : Journal()) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  // The captures handed to the controller, in order.
  std::vector<speechCapture> Captures() {
    std::vector<speechCapture> out;
    for (auto& e : Entries("speech-end")) out.push_back(*e.capture);
    return out;
  }

  base::FakeClock clock;
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::shared_ptr<ScriptedVAD> vad = std::make_shared<ScriptedVAD>();
  std::shared_ptr<RecordingSTT> stt = std::make_shared<RecordingSTT>();
  std::shared_ptr<FakeKWS> kws = std::make_shared<FakeKWS>();
  std::shared_ptr<FakePTT> ptt = std::make_shared<FakePTT>(nullptr, "ptt");
  std::shared_ptr<FakePTT> systemPtt = std::make_shared<FakePTT>(nullptr, "system ptt");
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineListenPeer> peer;

 private:
  void OnEvent(const std::string& name, const nlohmann::json& payload) {
    if (name == "ombrel:audio-level") return;
    CollectSpeechEvents();
    std::string what = name;
    if (name == "ombrel:transcription") {
      what += payload.value("final", std::string()).empty() && payload.contains("partial") &&
                      !payload.contains("final")
                  ? " partial"
                  : " final";
    }
    std::lock_guard lk(mu);
    journal.push_back({what, payload, clock.Now(), std::nullopt});
  }
  void CollectSpeechEvents() {
    if (!peer) return;
    for (auto& e : peer->TakeSpeechEvents()) {
      std::lock_guard lk(mu);
      if (e.kind == speechEventType::kSpeechStarted) {
        journal.push_back({"speech-start", {}, clock.Now(), std::nullopt});
      } else {
        journal.push_back({"speech-end", {}, clock.Now(), e.capture});
      }
    }
  }

  std::mutex mu;
  std::vector<JournalEntry> journal;
};

}  // namespace testing
}  // namespace ombrel::engine
