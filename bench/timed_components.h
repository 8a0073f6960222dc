// What the end-to-end benchmarks time a spoken command with: a capture that plays a file in
// real time and wrappers of the voice detector, the recogniser and the input synthesiser that
// stamp, on the engine's own threads, the moments between the last speech sample and the first
// key-down; and the median and p95 of a set of timings.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/file_capture.h"
#include "engine/interfaces/speech_input.h"
#include "platform/input/input_synth.h"
#include "runqueue_wait.h"

namespace ombrel::bench {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Time stamps gathered from the wrapped components, each under one lock.
struct Timeline {
  std::mutex mu;
  std::vector<Clock::time_point> lastSpeech;  // one per utterance, in order
  std::vector<Clock::time_point> vadEnds;     // detector: speaking -> not speaking
  std::vector<std::pair<Clock::time_point, Clock::time_point>> finals;  // decode start, end
  std::vector<double> finalWaits;  // per final: ms its thread waited, ready, for a CPU
  std::vector<std::string> heard;
  std::vector<Clock::time_point> keyDowns;  // first event of each injector call
  // Each block the capture handed over: when, and the stream position of its end.
  std::vector<std::pair<Clock::time_point, int64_t>> blocks;
  std::vector<Clock::time_point> recordingStarts;  // the recogniser's reset at each start

  void Add(std::vector<Clock::time_point>& v) {
    const auto now = Clock::now();
    std::lock_guard lk(mu);
    v.push_back(now);
  }
};

class TimedVAD final : public engine::VADEngine {
 public:
  TimedVAD(std::shared_ptr<engine::VADEngine> inner, Timeline& t) : inner_(std::move(inner)), t_(t) {}
  base::Error Close() override { return inner_->Close(); }
  bool Process(engine::SampleSpan s) override {
    const bool speech = inner_->Process(s);
    if (speaking_ && !speech) t_.Add(t_.vadEnds);
    speaking_ = speech;
    return speech;
  }
  void SetOnSpeechEnd(std::function<void()> cb) override { inner_->SetOnSpeechEnd(std::move(cb)); }
  void SetOnSpeechStart(std::function<void()> cb) override {
    inner_->SetOnSpeechStart(std::move(cb));
  }
  void SetSensitivity(int64_t s) override { inner_->SetSensitivity(s); }
  base::Error Start() override { return inner_->Start(); }
  base::Error Stop() override { return inner_->Stop(); }

 private:
  std::shared_ptr<engine::VADEngine> inner_;
  Timeline& t_;
  bool speaking_ = false;  // the voice-activity loop's only
};

class TimedSTT final : public engine::STTEngine {
 public:
  TimedSTT(std::shared_ptr<engine::STTEngine> inner, Timeline& t) : inner_(std::move(inner)), t_(t) {}
  base::Error Close() override { return inner_->Close(); }
  void FeedSamples(engine::SampleSpan s) override { inner_->FeedSamples(s); }
  engine::STTResult GetFinalResult() override {
    const double wait0 = RunqueueWaitMs();
    const auto start = Clock::now();
    engine::STTResult r = inner_->GetFinalResult();
    const auto end = Clock::now();
    const double waited = RunqueueWaitMs() - wait0;
    std::lock_guard lk(t_.mu);
    t_.finals.emplace_back(start, end);
    t_.finalWaits.push_back(waited);
    t_.heard.push_back(r.Text);
    return r;
  }
  std::string GetPartialResult() override { return inner_->GetPartialResult(); }
  void Reset() override {
    t_.Add(t_.recordingStarts);
    inner_->Reset();
  }
  base::Error Start() override { return inner_->Start(); }
  base::Error Stop() override { return inner_->Stop(); }

 private:
  std::shared_ptr<engine::STTEngine> inner_;
  Timeline& t_;
};

class TimedSynth final : public platform::InputSynth {
 public:
  TimedSynth(std::shared_ptr<platform::InputSynth> inner, Timeline& t) : inner_(std::move(inner)), t_(t) {}
  base::Error KeyDown(const std::string& k) override {
    t_.Add(t_.keyDowns);
    return inner_->KeyDown(k);
  }
  base::Error KeyUp(const std::string& k) override { return inner_->KeyUp(k); }
  base::Error KeyTap(const std::string& k) override {
    t_.Add(t_.keyDowns);
    return inner_->KeyTap(k);
  }
  base::Error TypeText(const std::string& s) override {
    t_.Add(t_.keyDowns);
    return inner_->TypeText(s);
  }
  base::Error MouseClick(platform::MouseButton b) override {
    t_.Add(t_.keyDowns);
    return inner_->MouseClick(b);
  }
  base::Error MouseDown(platform::MouseButton b) override {
    t_.Add(t_.keyDowns);
    return inner_->MouseDown(b);
  }
  base::Error MouseUp(platform::MouseButton b) override { return inner_->MouseUp(b); }

 private:
  std::shared_ptr<platform::InputSynth> inner_;
  Timeline& t_;
};

// Plays the stream file in real time and stamps the block that carries each utterance's last
// speech sample; in ptt mode it also presses the key at each utterance's start and releases
// it with that sample.
class StampingCapture final : public engine::AudioCapture {
 public:
  using Key = std::function<void(bool down)>;  // none: no key
  StampingCapture(const std::string& wav, std::vector<int64_t> starts, std::vector<int64_t> ends,
                  Key key, Timeline& t)
      : inner_(std::make_shared<audio::FileCapture>(wav)),
        starts_(std::move(starts)),
        ends_(std::move(ends)),
        key_(std::move(key)),
        t_(t) {}
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override { return {}; }
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override { return {}; }
  void SetOnSamples(engine::SamplesCallback cb) override {
    inner_->SetOnSamples([this, cb = std::move(cb)](engine::SampleSpan s, double level) {
      const int64_t from = delivered_;
      const int64_t to = from + static_cast<int64_t>(s.size());
      if (key_ && nextStart_ < starts_.size() && starts_[nextStart_] < to) {
        ++nextStart_;
        key_(true);
      }
      const bool last = nextEnd_ < ends_.size() && ends_[nextEnd_] < to;
      {
        const auto now = Clock::now();
        std::lock_guard lk(t_.mu);
        t_.blocks.emplace_back(now, to);
        if (last) t_.lastSpeech.push_back(now);
      }
      if (last) ++nextEnd_;
      if (cb) cb(s, level);
      if (last && key_) key_(false);
      delivered_ = to;
    });
  }
  base::Error Start(const std::string& id) override { return inner_->Start(id); }
  base::Error Stop() override { return inner_->Stop(); }
  void SetDelivery(engine::CaptureDelivery delivery) override { inner_->SetDelivery(delivery); }
  int64_t Delivered() const { return delivered_.load(); }

 private:
  std::shared_ptr<audio::FileCapture> inner_;
  std::vector<int64_t> starts_, ends_;
  size_t nextStart_ = 0, nextEnd_ = 0;  // the audio thread's only
  Key key_;
  Timeline& t_;
  std::atomic<int64_t> delivered_{0};
};

struct Stats {
  double median = 0, p95 = 0;
};

inline Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
  };
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, at(0.95)};
}

}  // namespace ombrel::bench
