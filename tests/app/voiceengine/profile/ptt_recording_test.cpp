// A push-to-talk command through a started service: the profile's key pressed while speech
// arrives makes a recording, and its release ends the recording with a final decode. The
// service used to set the push-to-talk modes only on a settings change, so after a start or a
// profile activation a released recording stayed open for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/voiceengine/start/start_harness.h"
#include "app/voiceengine/voice_engine_service.h"
#include "engine/pipeline/listening/listen_harness.h"

namespace ombrel::app {
namespace {

using vetest::StartFixture;

// A key the test presses; it says which source the start gave it.
class HeldKey final : public engine::PTTProvider {
 public:
  bool IsPressed() override { return pressed_.load(); }
  void OnPress(engine::PTTCallback cb) override {
    std::lock_guard lk(mu_);
    onPress_ = std::move(cb);
  }
  void OnRelease(engine::PTTCallback cb) override {
    std::lock_guard lk(mu_);
    onRelease_ = std::move(cb);
  }
  base::Error SetBinding(const std::string&) override { return {}; }
  void SetSource(const std::string& source) override {
    std::lock_guard lk(mu_);
    source_ = source;
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }

  std::string Source() {
    std::lock_guard lk(mu_);
    return source_;
  }
  void Apply(bool press) {
    pressed_ = press;
    engine::PTTCallback cb;
    std::string source;
    {
      std::lock_guard lk(mu_);
      cb = press ? onPress_ : onRelease_;
      source = source_;
    }
    if (cb) cb(source);
  }

 private:
  std::mutex mu_;
  std::atomic<bool> pressed_{false};
  engine::PTTCallback onPress_, onRelease_;
  std::string source_;
};

class CountingSTT final : public engine::testing::FakeSTT {
 public:
  engine::STTResult GetFinalResult() override {
    ++finals;
    return {"open the map", 0.9f};
  }
  std::atomic<int> finals{0};
};

// Feeds blocks until the condition holds, for at most five seconds.
bool FeedUntil(engine::testing::FakeCapture& capture, int16_t level, const std::function<bool()>& done) {
  const std::vector<int16_t> block(512, level);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    capture.Deliver(block);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PTTRecordingTest, TheProfileKeysReleaseEndsItsRecordingWithAFinalDecode) {
  // Declared before the fixture: its service, stopped as the fixture goes, holds the
  // factories that use them.
  std::mutex mu;
  std::vector<std::shared_ptr<HeldKey>> keys;
  auto stt = std::make_shared<CountingSTT>();
  StartFixture s;
  s.SetUp();
  Profile p{.ID = "p1", .Name = "Pilot"};
  p.PttEnabled = true;
  p.PttBinding = "F9";
  p.PttReleaseDelay = 0;
  s.profiles->profiles.push_back(p);
  s.profiles->activeID = "p1";

  s.Factories().newStartPTTProvider = [&] {
    auto k = std::make_shared<HeldKey>();
    std::lock_guard lk(mu);
    keys.push_back(k);
    return std::shared_ptr<engine::PTTProvider>(k);
  };
  s.Factories().newStartVAD = [](const std::filesystem::path&) {
    return base::Result<std::shared_ptr<engine::VADEngine>>(std::make_shared<engine::testing::ScriptedVAD>());
  };
  s.Factories().newStartSTT = [stt](const std::string&, const std::string&, bool) {
    return base::Result<std::shared_ptr<engine::STTEngine>>(stt);
  };
  VoiceEngineService& svc = s.f.svc;
  ASSERT_FALSE(svc.Start());
  ASSERT_EQ(svc.GetState().State, engine::EngineState::kListening);
  std::shared_ptr<HeldKey> key;
  for (const auto& k : keys) {
    if (k->Source() == "profile") key = k;
  }
  ASSERT_TRUE(key);
  ASSERT_TRUE(s.lastCapture);

  key->Apply(true);
  ASSERT_TRUE(FeedUntil(*s.lastCapture, 8000, [&] { return svc.GetState().State == engine::EngineState::kRecording; }));
  key->Apply(false);
  EXPECT_TRUE(FeedUntil(*s.lastCapture, 0, [&] {
    return stt->finals.load() > 0 && svc.GetState().State != engine::EngineState::kRecording;
  })) << "state " << static_cast<int>(svc.GetState().State) << ", finals " << stt->finals.load();
}

}  // namespace
}  // namespace ombrel::app
