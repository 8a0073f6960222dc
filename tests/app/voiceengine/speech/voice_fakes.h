// Fakes of the voice settings tests: a speech engine that records what it was asked to say and
// how it was set up (speaking can be held until the test lets it go or the context ends), a
// capture the test feeds by hand, and a bare pipeline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/piper_engine.h"

namespace ombrel::app::vetest {

class FakeSpeechEngine final : public engine::ContextTTSEngine, public engine::OutputDeviceTTSEngine {
 public:
  base::Error Cancel() override {
    cancels++;
    return {};
  }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> queue) override {
    std::lock_guard lk(mu);
    capture = std::move(queue);
  }
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t v) override { volume = v; }
  base::Error Speak(const std::string& text, const std::string& voice) override {
    return SpeakContext(base::Context::Background(), text, voice);
  }
  base::Error SpeakContext(const base::Context& ctx, const std::string& text, const std::string&) override {
    {
      std::unique_lock lk(mu);
      spoken.push_back(text);
      devicesWhenSpoken.push_back(device);
      speaking = true;
      cv.notify_all();
    }
    if (hold) {
      uint64_t id = ctx.OnDone([this] {
        std::lock_guard lk(mu);
        cv.notify_all();
      });
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return released || ctx.IsDone(); });
      lk.unlock();
      ctx.RemoveOnDone(id);
    }
    std::lock_guard lk(mu);
    speaking = false;
    if (base::Error err = ctx.Err()) return err;
    return speakErr;
  }
  base::Error Start() override {
    starts++;
    return startErr;
  }
  base::Error Stop() override {
    stops++;
    return {};
  }
  void SetOutputDeviceID(const std::string& id) override {
    std::lock_guard lk(mu);
    device = id;
  }

  void WaitSpeaking() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return speaking; });
  }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::vector<std::string> Spoken() {
    std::lock_guard lk(mu);
    return spoken;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> spoken, devicesWhenSpoken;
  std::string device;
  std::shared_ptr<engine::SampleBlockQueue> capture;
  std::atomic<bool> hold{false};
  bool released = false, speaking = false;
  base::Error startErr, speakErr;
  std::atomic<int> starts{0}, stops{0}, cancels{0};
  std::atomic<int64_t> volume{-1};
  tts::PiperSynthesisOptions options{};  // what the draft builder was given
};

// A capture the test feeds by hand.
class FakeCapture final : public engine::AudioCapture {
 public:
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override { return std::vector<engine::AudioDevice>{}; }
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override { return std::vector<engine::AudioDevice>{}; }
  void SetOnSamples(engine::SamplesCallback cb) override {
    std::lock_guard lk(mu);
    onSamples = std::move(cb);
  }
  base::Error Start(const std::string& device) override {
    startedOn = device;
    running = true;
    if (feedOnStart != 0) Feed(feedOnStart);  // audio before Start has returned
    return {};
  }
  base::Error Stop() override {
    running = false;
    return {};
  }
  void Feed(int16_t first) {
    std::vector<int16_t> block(160, 0);
    block[0] = first;
    std::lock_guard lk(mu);
    if (onSamples) onSamples(block, 0.1);
  }
  std::mutex mu;
  engine::SamplesCallback onSamples;
  std::string startedOn;
  std::atomic<bool> running{false};
  int16_t feedOnStart = 0;
};

}  // namespace ombrel::app::vetest

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::app::vetest {

// A pipeline without components, as a start sequence that succeeded publishes it (idle).
inline std::shared_ptr<engine::Pipeline> BarePipeline() {
  return engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A start sequence that publishes such a pipeline.
inline base::Error PublishBare(VoiceEngineService& s, bool, const std::string&) {
  VoiceEngineServiceTestPeer::setPipelineLocked(s, BarePipeline());
  return {};
}

}  // namespace ombrel::app::vetest
