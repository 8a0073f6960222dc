// Push-to-talk keys, focus-capture modes and the sequence runner's key lists, hold times and
// runnable sequences.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/profile/profile_sequences.h"
#include "app/voiceengine/service_test_peer.h"
#include "engine/execution/execution_timings_rules.h"
#include "engine/fakes/fake_components.h"

namespace ombrel::app {
namespace {

using vetest::RuntimeFixture;

// A focus-capture handler that records its settings.
struct FakeSniper final : engine::SniperHandler, engine::SniperConfigurable {
  void HandleDoublePress(bool, std::span<const uint8_t>) override {}
  void SetConfig(const engine::SniperConfig& c) override { config = c; }
  void SetFlashPreview(std::function<void(const engine::Rect&)> p) override { preview = std::move(p); }
  engine::SniperConfig config;
  std::function<void(const engine::Rect&)> preview;
};

TEST(PTTWiringTest, ProfileKeyOnlyWhilePushToTalkIsOn) {
  RuntimeFixture f;
  Profile p;
  p.PttBinding = "F9";
  std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
  f.svc.profiles().applyPTTProfileLocked(p);
  p.PttEnabled = true;
  f.svc.profiles().applyPTTProfileLocked(p);
  f.svc.profiles().clearPTTProfileLocked();
  EXPECT_EQ(f.ptt->bindings, (std::vector<std::string>{"", "F9", ""}));

  auto system = std::make_shared<vetest::FakePTT>();
  VoiceEngineServiceTestPeer::runtime(f.svc).systemPttManager = system;
  Settings s;
  s.Input.PTTKey = "  F10 ";
  VoiceEngineServiceTestPeer::applySystemPTTSettingsLocked(f.svc, s);
  EXPECT_EQ(system->bindings, (std::vector<std::string>{"F10"}));
}

TEST(PTTWiringTest, FocusCaptureModesAndHandlerSettings) {
  RuntimeFixture f;
  f.Run();
  auto sniper = std::make_shared<FakeSniper>();
  f.pipeline->SetSniperHandler(sniper);

  struct Case {
    bool enabled;
    std::string binding, mode;
    std::string wantKey, wantMode;
  };
  const std::vector<Case> cases = {
      {true, "double-press-ptt", "quick-capture", "", "quick-capture"},
      {true, "F8", "Quick-Capture", "F8", "overlay"},
      {false, "F8", "overlay", "", "overlay"},
  };
  for (const Case& c : cases) {
    Profile p;
    p.SniperEnabled = c.enabled;
    p.SniperBinding = c.binding;
    p.SniperCaptureMode = c.mode;
    p.SniperQuickWidth = 320;
    p.SniperQuickHeight = 200;
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    f.svc.profiles().applySniperProfileLocked(p);
    EXPECT_EQ(f.sniperPtt->bindings.back(), c.wantKey) << c.binding;
    EXPECT_EQ(sniper->config.CaptureMode, c.wantMode) << c.mode;
    EXPECT_EQ(sniper->config.QuickWidth, 320);
  }
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    f.svc.profiles().applySniperProfileLocked(std::nullopt);
  }
  EXPECT_EQ(sniper->config.QuickWidth, 400);
  EXPECT_EQ(sniper->config.QuickHeight, 400);
  ASSERT_TRUE(sniper->preview);
  sniper->preview({.X = 1, .Y = 2, .Width = 3, .Height = 4});
  EXPECT_EQ(f.shell.Payloads("sniper:flash-preview").back(),
            (nlohmann::json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}));
}

TEST(PTTWiringTest, SequenceKeyListsAndHoldTimes) {
  const engine::BindingDefMap bindings = {
      {"boost", {.Type = " Keyboard ", .Key = " F1 ", .Modifiers = {"LCTRL", " ", " LSHIFT "}}},
      {"fire", {.Type = "mouse", .Key = "LeftButton"}},
      {"hold", {.Type = "keyboard", .Key = "H", .ActivationMode = " LONG_HOLD "}},
      {"timed", {.Type = "keyboard", .Key = "T", .HoldDurationMs = 450}},
  };
  const auto keys = sequenceBindingMap(bindings);
  EXPECT_EQ(keys.at("boost"), (std::vector<std::string>{"LCTRL", "LSHIFT", "F1"}));
  EXPECT_FALSE(keys.contains("fire"));
  const auto holds = bindingDurationMap(bindings);
  EXPECT_EQ(holds.at("hold"), engine::DefaultHoldDurationMs("long_hold"));
  EXPECT_GT(holds.at("hold"), 0);
  EXPECT_EQ(holds.at("timed"), 450);
  EXPECT_FALSE(holds.contains("boost"));
}

TEST(PTTWiringTest, RunnableSequences) {
  Profile p;
  p.Sequences = {{.ID = "a", .Name = "Off", .Source = "manual", .Enabled = false},
                 {.ID = "b", .Name = "Hello", .Source = " MANUAL ", .Enabled = true, .TtsStart = "Ready"},
                 {.ID = "c", .Name = "Learned", .Source = "learned", .Enabled = true},
                 {.ID = "d", .Name = "Shared", .Source = "community", .Enabled = true}};
  EXPECT_EQ(applicableSequences(p).size(), 2u);
  p.SequencesEnabled = true;
  const std::vector<Sequence> applied = applicableSequences(p);
  ASSERT_EQ(applied.size(), 3u);
  const engine::SequenceRunMap runs = convertProfileSequenceRuns(applied);
  EXPECT_FALSE(runs.contains("a"));
  ASSERT_TRUE(runs.contains("b"));
  ASSERT_EQ(runs.at("b").Steps.size(), 1u);
  EXPECT_EQ(runs.at("b").Steps[0].Type, "tts");
  EXPECT_EQ(runs.at("b").Steps[0].Text, "Ready");
  EXPECT_TRUE(runs.contains("c"));
}

TEST(PTTWiringTest, SequenceRunnerPressesTheGivenBindings) {
  RuntimeFixture f;
  f.Run();
  std::shared_ptr<engine::SequenceRunner> runner;
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    EXPECT_FALSE(VoiceEngineServiceTestPeer::buildSequenceRunnerLocked(f.svc, std::nullopt));  // no speech engine, no resolver
    f.svc.setActiveTTSLocked(std::make_shared<tts::SilentEngine>(), "silent");
    VoiceEngineServiceTestPeer::runtime(f.svc).resolver = std::make_shared<engine::testing::PlainResolver>();
    runner = VoiceEngineServiceTestPeer::buildSequenceRunnerLocked(f.svc, engine::BindingDefMap{
        {"boost", {.Type = "keyboard", .Key = "B", .Modifiers = {"LSHIFT"}, .HoldDurationMs = 120}}});
  }
  ASSERT_TRUE(runner);
  engine::SequenceRun run{.Name = "Go", .Steps = {{.Type = "command", .ActionID = "boost"}}};
  ASSERT_FALSE(runner->Execute(base::Context::Background(), run));
  ASSERT_EQ(f.executor->commands.size(), 1u);
  EXPECT_EQ(f.executor->commands[0].Keys, (std::vector<std::string>{"LSHIFT", "B"}));
  EXPECT_EQ(f.executor->commands[0].Duration, 120);
  EXPECT_FALSE(f.shell.Payloads("ombrel:sequence-state").empty());
}

}  // namespace
}  // namespace ombrel::app
