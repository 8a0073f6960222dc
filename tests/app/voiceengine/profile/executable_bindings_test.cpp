// Which bindings can be performed now: structure, vJoy routes and acquisitions, composites,
// and the candidate that stands in when the winner cannot run.
#include <gtest/gtest.h>

#include "app/voiceengine/profile/executable_bindings.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/service_test_peer.h"

namespace ombrel::app {
namespace {

using vetest::RuntimeFixture;

engine::BindingDef Key(std::string key) { return {.Type = "keyboard", .Key = std::move(key)}; }
engine::BindingDef VJoy(int64_t device, int64_t button) { return {.Type = "vjoy", .Button = button, .DeviceID = device}; }
engine::BindingDef Composite(std::vector<std::string> actions, std::optional<int64_t> delay = std::nullopt) {
  return {.Type = "keyboard", .Composite = engine::CompositeDefinition{std::move(actions), delay}};
}

TEST(ExecutableBindingsTest, StructuralRules) {
  struct Case {
    engine::BindingDef def;
    bool want;
  };
  const std::vector<Case> cases = {
      {Key("F1"), true},
      {{.Type = "", .Key = "A"}, true},
      {{.Type = " Keyboard ", .Key = " "}, false},
      {{.Type = "mouse", .Button = 5}, true},
      {{.Type = "mouse", .Button = 6}, false},
      {{.Type = "mouse", .Key = "LeftButton"}, true},
      {VJoy(1, 1), true},
      {{.Type = "vjoy", .DeviceID = 1, .Axis = "X"}, false},  // an axis alone
      {VJoy(0, 1), false},
      {{.Type = "gamepad", .Key = "A"}, false},
      {Composite({"a", "b"}), true},
      {Composite({"a"}), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bindingDefStructurallyExecutable(cases[i].def), cases[i].want) << i;
  }
}

TEST(ExecutableBindingsTest, RoutesAndHardwareTargets) {
  const std::vector<engine::VJoyDeviceMapping> mappings = {
      {.GameDeviceID = 1, .OmbrelDeviceID = 2, .Mode = "", .HidHide = true},         // remap
      {.GameDeviceID = 0, .OmbrelDeviceID = 4, .Mode = "Direct", .HidHide = false},  // drives 4
      {.GameDeviceID = 5, .OmbrelDeviceID = 0, .Mode = " REMAPPED ", .HidHide = true},  // nothing
  };
  const runtimeVJoyRoutes routes = newRuntimeVJoyRoutes(mappings);
  EXPECT_EQ(routes.remap, (std::map<int64_t, int64_t>{{1, 2}}));
  EXPECT_EQ(routes.outputs, (std::set<int64_t>{2, 4}));
  EXPECT_TRUE(routes.configured);
  const vjoyHardwareTargets targets = profileVJoyHardwareTargets(mappings);
  EXPECT_EQ(targets.outputs, (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(targets.hidden, (std::vector<int64_t>{2}));
  EXPECT_FALSE(newRuntimeVJoyRoutes({}).configured);
}

TEST(ExecutableBindingsTest, VJoyCandidatesAreCheckedAgainstTheirRoutedDevice) {
  const runtimeVJoyRoutes routes = newRuntimeVJoyRoutes({{.GameDeviceID = 1, .OmbrelDeviceID = 2, .Mode = "remap"}});
  std::vector<int64_t> asked;
  auto available = [&](int64_t d) {
    asked.push_back(d);
    return true;
  };
  EXPECT_EQ(executableBindingCandidates({VJoy(1, 1)}, routes, available).size(), 1u);
  EXPECT_EQ(executableBindingCandidates({VJoy(2, 1)}, routes, available).size(), 1u);
  EXPECT_TRUE(executableBindingCandidates({VJoy(3, 1)}, routes, available).empty());
  EXPECT_EQ(asked, (std::vector<int64_t>{2, 2}));  // device 3 is never tried
  // Without any mapping a device is its own target.
  asked.clear();
  EXPECT_EQ(executableBindingCandidates({VJoy(3, 1)}, {}, available).size(), 1u);
  EXPECT_EQ(asked, (std::vector<int64_t>{3}));
}

TEST(ExecutableBindingsTest, CompositeNeedsTwoPlainExecutableChildren) {
  const engine::BindingDefMap defs = {{"a", Key("A")}, {"b", Key("B")}, {"c", Composite({"a", "b"})}};
  struct Case {
    engine::CompositeDefinition composite;
    bool want;
  };
  const std::vector<Case> cases = {
      {{{"a", "b"}, std::nullopt}, true},
      {{{"a", "b"}, 10000}, true},
      {{{"a", "b"}, 10001}, false},
      {{{"a", "b"}, -1}, false},
      {{{"a", "a"}, 0}, false},
      {{{"x", "b"}, 0}, false},  // the action itself
      {{{"a", "c"}, 0}, false},  // a child that is a composite
      {{{"a", "missing"}, 0}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(runtimeCompositeAvailable("x", cases[i].composite, defs), cases[i].want) << i;
  }
}

TEST(ExecutableBindingsTest, LowerPriorityCandidateStandsInForAnUnavailableDevice) {
  RuntimeFixture f;
  f.vjoy->refused = {1};
  f.bindings->active["p"] = {{"boost", VJoy(1, 3)}, {"combo", Composite({"boost", "gear"})}, {"gear", Key("G")},
                             {"jump", VJoy(7, 1)}};
  f.bindings->candidates["p"] = {{"boost", {VJoy(1, 3), {.Type = "keyboard", .Key = "B", .Modifiers = {"LSHIFT"}}}}};
  std::map<int64_t, base::Error> acquisitions;
  const auto out = VoiceEngineServiceTestPeer::prepareExecutableBindings(f.svc, "p", {}, acquisitions);

  ASSERT_TRUE(out.defs.contains("boost"));
  EXPECT_EQ(out.defs.at("boost").Key, "B");
  EXPECT_EQ(out.candidates.at("boost").size(), 1u);
  EXPECT_TRUE(out.defs.contains("combo"));  // both children can run
  EXPECT_TRUE(out.defs.contains("jump"));
  EXPECT_EQ(acquisitions.size(), 2u);
  EXPECT_TRUE(acquisitions.at(1));
  EXPECT_FALSE(acquisitions.at(7));
}

TEST(ExecutableBindingsTest, DriverUnavailableIsRecordedOncePerDevice) {
  RuntimeFixture f;
  f.vjoy->driver = false;
  f.bindings->active["p"] = {{"a", VJoy(1, 1)}, {"b", VJoy(1, 2)}, {"c", Key("C")}};
  std::map<int64_t, base::Error> acquisitions;
  const auto out = VoiceEngineServiceTestPeer::prepareExecutableBindings(f.svc, "p", {}, acquisitions);
  EXPECT_EQ(out.defs.size(), 1u);
  ASSERT_EQ(acquisitions.size(), 1u);
  EXPECT_EQ(acquisitions.at(1).Message(), "vJoy driver not available");
  EXPECT_TRUE(f.vjoy->acquireCalls.empty());

  VoiceEngineServiceTestPeer::runtime(f.svc).vjoy = nullptr;
  acquisitions.clear();
  EXPECT_FALSE(VoiceEngineServiceTestPeer::vjoyTargetAvailable(f.svc, 1, acquisitions));
  EXPECT_EQ(acquisitions.at(1).Message(), "vJoy controller not available");
}

TEST(ExecutableBindingsTest, HardwareFollowsTheProfileMappings) {
  RuntimeFixture f;
  f.vjoy->refused = {4};
  Profile p;
  p.VjoyMappings = {{.GameDeviceID = 1, .OmbrelDeviceID = 2, .Mode = "remap", .HidHide = true},
                    {.GameDeviceID = 4, .OmbrelDeviceID = 0, .Mode = "direct", .HidHide = false}};
  std::map<int64_t, base::Error> results;
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    results = f.svc.profiles().applyVJoyProfileHardwareLocked(p);
  }
  EXPECT_EQ(f.vjoy->acquireCalls, (std::vector<uint64_t>{2, 4}));
  EXPECT_FALSE(results.at(2));
  EXPECT_TRUE(results.at(4));
  EXPECT_EQ(f.hidhide->cloaked, (std::vector<int64_t>{2}));
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f.svc).mu);
    results = f.svc.profiles().applyVJoyProfileHardwareLocked(std::nullopt);
  }
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(f.vjoy->held.empty());
  EXPECT_TRUE(f.hidhide->cloaked.empty());
}

}  // namespace
}  // namespace ombrel::app
