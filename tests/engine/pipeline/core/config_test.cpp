#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/visualizer.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using testing::FakePolicyInjector;
using testing::FakeVJoy;
using ::testing::IsEmpty;
using testing::PipelineParts;
using testing::PipelineTest;

class PipelineConfigTest : public PipelineTest {};

TEST(PipelineConstructionTest, WorksWithoutOptionalParts) {
  PipelineParts parts;
  // No event callback: emits go nowhere.
  auto p = NewPipeline(parts.capture, parts.vad, parts.stt, nullptr, parts.ptt, parts.systemPtt,
                       parts.resolver, parts.injector, nullptr, parts.tts, nullptr, nullptr,
                       nullptr, nullptr, parts.clock);
  EXPECT_TRUE(parts.ptt->HasHandlers());
  EXPECT_TRUE(parts.systemPtt->HasHandlers());
  EXPECT_TRUE(parts.tts->HasNormalizer());
  ASSERT_TRUE(p->Start().ok());
  EXPECT_TRUE(parts.capture->Deliver(std::vector<int16_t>(160, 1)));
  ASSERT_TRUE(p->Stop().ok());
}

TEST_F(PipelineConfigTest, WakeWordsTurnGatingOnAndOff) {
  ASSERT_TRUE(pipeline->SetWakeWords("  computer ", "").ok());
  EXPECT_EQ(parts.kws->keywords(), std::make_pair(std::string("computer"), std::string()));
  EXPECT_TRUE(peer->Flags().kwsActive);

  // No word at all (a push-to-talk key replaces the system word, the profile has none): the
  // spotter, which cannot be built without a keyword, is left alone and gating goes off.
  ASSERT_TRUE(pipeline->SetWakeWords("   ", "").ok());
  EXPECT_FALSE(peer->Flags().kwsActive);
  EXPECT_EQ(parts.kws->keywords(), std::make_pair(std::string("computer"), std::string()));

  ASSERT_TRUE(pipeline->SetWakeWords("computer", "jarvis").ok());
  parts.kws->FailNext("setkeywords", base::Error::New("unknown word: zzyzx"));
  EXPECT_EQ(pipeline->SetWakeWords("zzyzx", "").Message(), "unknown word: zzyzx");
  // The previous words and gating stay.
  EXPECT_EQ(parts.kws->keywords(), std::make_pair(std::string("computer"), std::string("jarvis")));
  EXPECT_TRUE(peer->Flags().kwsActive);
}

TEST_F(PipelineConfigTest, GatingChangeForgetsAHeardWakeWord) {
  pipeline->SetKWSActive(true);
  peer->SetFollowUp(true, base::MonoTime{});
  pipeline->SetKWSActive(true);
  EXPECT_FALSE(peer->Flags().kwsActivated);
}

TEST_F(PipelineConfigTest, PerformanceModeLowersTheDetectorSensitivity) {
  struct Case {
    bool performance;
    int64_t set;
    int64_t passed;
  };
  for (Case c :
       {Case{false, 25, 25}, Case{false, 50, 50}, Case{true, 25, 10}, Case{true, 50, 30}}) {
    PipelineParts parts;
    auto p = parts.Build();
    p->SetPerformanceMode(c.performance);
    p->SetVADSensitivity(c.set);
    EXPECT_EQ(parts.vad->sensitivities().back(), c.passed) << c.set;
  }
}

TEST_F(PipelineConfigTest, PerformanceModeChangesCountOnceAndReapplySensitivity) {
  // No sensitivity set yet: the detector is left alone.
  pipeline->SetPerformanceMode(true);
  EXPECT_THAT(parts.vad->sensitivities(), IsEmpty());
  const uint64_t gen = peer->Gen().execution;
  const uint64_t composite = peer->CompositeGeneration();
  pipeline->SetPerformanceMode(true);
  EXPECT_EQ(peer->Gen().execution, gen);
  EXPECT_EQ(peer->CompositeGeneration(), composite);  // nothing invalidated

  pipeline->SetVADSensitivity(60);
  pipeline->SetPerformanceMode(false);
  EXPECT_EQ(peer->Gen().execution, gen + 1);
  EXPECT_GT(peer->CompositeGeneration(), composite);  // work in flight abandoned
  EXPECT_THAT(parts.vad->sensitivities(), ElementsAre(40, 60));
}

TEST(PipelineVisualizerTest, BucketsAreMeansOfEqualRuns) {
  // 2048 samples: 128 buckets of 16.
  std::vector<int16_t> samples(2048);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i / 16 * 100);
  std::vector<double> b = visualizerBuckets(samples);
  ASSERT_EQ(b.size(), 128u);
  EXPECT_DOUBLE_EQ(b[0], 0.0);
  EXPECT_DOUBLE_EQ(b[127], 12700.0 / 32768.0);

  // 2100 samples: still runs of 16; the newest 52 are left out.
  samples.resize(2100, 32767);
  b = visualizerBuckets(samples);
  EXPECT_DOUBLE_EQ(b[127], 12700.0 / 32768.0);

  // Signed means, not levels.
  std::vector<int16_t> negative(256, -16384);
  EXPECT_DOUBLE_EQ(visualizerBuckets(negative)[5], -0.5);
}

TEST(PipelineVisualizerTest, FewerSamplesThanBucketsGiveFiniteValues) {
  for (size_t n : {1u, 100u, 127u}) {
    std::vector<int16_t> samples(n, 16384);
    std::vector<double> b = visualizerBuckets(samples);
    ASSERT_EQ(b.size(), 128u);
    for (size_t i = 0; i < b.size(); ++i) {
      ASSERT_TRUE(std::isfinite(b[i])) << n << " " << i;
      EXPECT_DOUBLE_EQ(b[i], i < n ? 0.5 : 0.0);
    }
  }
}

TEST_F(PipelineConfigTest, VisualizerBufferKeepsTheNewest2048UnlessOneChunkIsLonger) {
  ASSERT_TRUE(pipeline->SetCaptureProvider(parts.capture).ok());
  parts.capture->Deliver(std::vector<int16_t>(2000, 1));
  parts.capture->Deliver(std::vector<int16_t>(100, 2));
  std::vector<int16_t> buf = peer->VisualizerBuffer();
  ASSERT_EQ(buf.size(), 2048u);
  EXPECT_EQ(buf.front(), 1);
  EXPECT_EQ(buf.back(), 2);
  parts.capture->Deliver(std::vector<int16_t>(3000, 3));
  EXPECT_EQ(peer->VisualizerBuffer(), std::vector<int16_t>(3000, 3));

  // Performance mode stops the buffering.
  pipeline->SetPerformanceMode(true);
  parts.capture->Deliver(std::vector<int16_t>(10, 4));
  EXPECT_EQ(peer->VisualizerBuffer().back(), 3);
}

TEST_F(PipelineConfigTest, VisualizerFeedsTheUIOnItsTicker) {
  ASSERT_TRUE(pipeline->SetCaptureProvider(parts.capture).ok());
  pipeline->SetVisualizerActive(true);
  EXPECT_TRUE(peer->VisualizerFeederRunning());
  // An empty buffer skips the tick.
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(std::chrono::milliseconds(50));
  parts.capture->Deliver(std::vector<int16_t>(50, 8192));
  parts.clock.Advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(parts.events.WaitFor("ombrel:audio-samples", 1));
  auto payload = parts.events.Payloads("ombrel:audio-samples").front();
  ASSERT_EQ(payload.at("samples").size(), 128u);
  EXPECT_DOUBLE_EQ(payload.at("samples")[0].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(payload.at("samples")[127].get<double>(), 0.0);

  // Performance mode switches it off and ends the feeder.
  pipeline->SetPerformanceMode(true);
  EXPECT_FALSE(peer->VisualizerActive());
  EXPECT_FALSE(peer->VisualizerFeederRunning());
  pipeline->SetVisualizerActive(false);  // unchanged: nothing happens
}

TEST_F(PipelineConfigTest, VisualizerMaySwitchItselfOffFromItsOwnEvent) {
  PipelineParts other;
  std::unique_ptr<Pipeline> p;
  p = NewPipeline(
      other.capture, other.vad, other.stt, nullptr, nullptr, nullptr, other.resolver,
      other.injector, nullptr, nullptr, nullptr,
      [&](const std::string& name, const nlohmann::json& payload) {
        if (name == "ombrel:audio-samples") p->SetVisualizerActive(false);
        other.events.Func()(name, payload);
      },
      nullptr, nullptr, other.clock);
  ASSERT_TRUE(p->SetCaptureProvider(other.capture).ok());
  other.capture->Deliver(std::vector<int16_t>(200, 1));
  p->SetVisualizerActive(true);
  ASSERT_TRUE(other.clock.BlockUntilWaiters(1));
  other.clock.Advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(other.events.WaitFor("ombrel:audio-samples", 1));
  PipelineTestPeer peerOther(*p);
  EXPECT_TRUE(testing::EventuallyTrue([&] { return !peerOther.VisualizerActive(); }));
  p.reset();  // joins the feeder that ended itself
}

class PipelineReadinessTest : public PipelineTest {
 protected:
  // Publishes a profile through a transition.
  void ApplyProfile(const std::string& id, BindingDefMap defs = {},
                    std::vector<VJoyDeviceMapping> mappings = {}) {
    auto t = pipeline->BeginProfileConfigurationTransition();
    PipelineProfileConfiguration c;
    c.ProfileID = id;
    c.BindingDefs = std::move(defs);
    c.VJoyMappings = std::move(mappings);
    ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
  }
  static ResolveResult Manual(std::string actionType, std::string action, std::string inputKind) {
    ResolveResult r;
    r.Matched = true;
    r.Source = "manual";
    r.ActionType = std::move(actionType);
    r.Action = std::move(action);
    r.InputKind = std::move(inputKind);
    return r;
  }
};

// A game's joystick binding runs on the device the profile remaps it to, with the applied
// profile's press timings, and the button comes up again after the hold.
TEST_F(PipelineReadinessTest, JoystickBindingRunsOnTheRemappedDevice) {
  BindingDef fire;
  fire.Type = "vjoy";
  fire.DeviceID = 1;
  fire.Button = 4;
  ApplyProfile("p1", {{"fire", fire}}, {VJoyDeviceMapping{1, 2, "remapped", false}});
  auto r = peer->NewBindingExecution().executeKnownBindingActionWithReceipt("fire", 0, {});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.inputSummary, "vJoy 2 button 4");
  EXPECT_THAT(parts.log->With("button "),
              ElementsAre("button 2 4 down vjoy", "button 2 4 up vjoy"));
}

TEST_F(PipelineReadinessTest, NeedsAnActiveProfileOutsideATransition) {
  EXPECT_FALSE(pipeline->HasExecutableBindings());
  ApplyProfile("p1", {{"gear", BindingDef{"keyboard", "G"}}});
  EXPECT_TRUE(pipeline->HasExecutableBindings());
  auto t = pipeline->BeginProfileConfigurationTransition();
  EXPECT_FALSE(pipeline->HasExecutableBindings());
  ASSERT_TRUE(pipeline->AbortProfileConfigurationTransition(t));
  EXPECT_TRUE(pipeline->HasExecutableBindings());
}

TEST_F(PipelineReadinessTest, LiteralManualCommandsCountWhenTheyCanRun) {
  ApplyProfile("p1");
  struct Case {
    const char* name;
    ResolveResult result;
    bool executable;
  };
  const Case cases[] = {
      {"key combo", Manual("key", "LCTRL+S", "literal"), true},
      {"blocked combo", Manual("key", "LCTRL+Q", "literal"), false},
      {"not literal", Manual("key", "gear_up", ""), false},
      {"mouse button", Manual("mouse", "Left", "literal"), true},
      {"unknown mouse button", Manual("mouse", "button9", "literal"), false},
      {"mouse button not literal", Manual("mouse", "Left", ""), false},
      {"action type compared exactly", Manual("Key", "LCTRL+S", "literal"), false},
      {"other type", Manual("sequence", "x", "literal"), false},
  };
  auto injector = std::make_shared<FakePolicyInjector>();
  injector->blocked_combos = {"LCTRL+Q"};
  PipelineParts other;
  other.injector = injector;
  auto p = other.Build();
  PipelineTestPeer otherPeer(*p);
  auto t = p->BeginProfileConfigurationTransition();
  PipelineProfileConfiguration c;
  c.ProfileID = "p1";
  ASSERT_TRUE(p->ApplyProfileConfiguration(t, c));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    other.resolver->manual_results = {k.result};
    EXPECT_EQ(p->HasExecutableBindings(), k.executable);
  }
  EXPECT_THAT(other.resolver->asked_profiles().front(), "p1");
}

TEST_F(PipelineReadinessTest, VJoyButtonsFollowTheMappings) {
  auto vjoyButton = Manual("vjoy", "2:btn:5", "literal");
  parts.resolver->manual_results = {vjoyButton};

  // Mapped: the own device is asked.
  ApplyProfile("p1", {}, {VJoyDeviceMapping{2, 7, "remap", false}});
  EXPECT_TRUE(pipeline->HasExecutableBindings());
  EXPECT_EQ(parts.vjoy->asked().back(), std::make_pair(uint64_t{7}, uint64_t{5}));

  // Mappings set, none for device 2, and 2 is not an output device: not executable.
  ApplyProfile("p1", {}, {VJoyDeviceMapping{3, 4, "remap", false}});
  const size_t asked = parts.vjoy->asked().size();
  EXPECT_FALSE(pipeline->HasExecutableBindings());
  EXPECT_EQ(parts.vjoy->asked().size(), asked);

  // No mappings at all: the device is used as it is.
  ApplyProfile("p1");
  parts.vjoy->available = false;
  EXPECT_FALSE(pipeline->HasExecutableBindings());
  EXPECT_EQ(parts.vjoy->asked().back(), std::make_pair(uint64_t{2}, uint64_t{5}));
}

TEST(PipelineReadinessPlainTest, ResolverWithoutReadinessAnswersOnlyFromBindings) {
  PipelineParts parts;
  auto p = NewPipeline(parts.capture, parts.vad, parts.stt, nullptr, nullptr, nullptr,
                       std::make_shared<testing::PlainResolver>(), parts.injector, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, parts.clock);
  auto t = p->BeginProfileConfigurationTransition();
  PipelineProfileConfiguration c;
  c.ProfileID = "p1";
  ASSERT_TRUE(p->ApplyProfileConfiguration(t, c));
  EXPECT_FALSE(p->HasExecutableBindings());
  p->SetBindingDefs({{"gear", BindingDef{"keyboard", "G"}}});
  EXPECT_TRUE(p->HasExecutableBindings());
}

}  // namespace
}  // namespace ombrel::engine
