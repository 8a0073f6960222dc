#include "engine/pipeline/response/binding_execution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/executor/policy_input_injector.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Every input as a line: "down LSHIFT", "up F", "combo LSHIFT+F", "click left", "joy 2 4 down".
class Journal {
 public:
  void Add(std::string s) {
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(s));
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class RecordingInjector final : public InputInjector {
 public:
  explicit RecordingInjector(Journal& j) : j_(j) {}
  base::Error KeyCombo(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
    j_.Add("combo " + joined);
    return {};
  }
  base::Error MouseClick(const std::string& b) override { return add("click " + b); }
  base::Error MouseDown(const std::string& b) override { return add("mousedown " + b); }
  base::Error MouseUp(const std::string& b) override { return add("mouseup " + b); }
  base::Error PressKey(const std::string& k) override {
    if (k == failPress) return base::Error::New("press failed: " + k);
    return add("down " + k);
  }
  base::Error ReleaseKey(const std::string& k) override {
    j_.Add("up " + k);
    if (k == failRelease) return base::Error::New("release failed: " + k);
    return {};
  }
  base::Error TypeText(const std::string& t) override { return add("type " + t); }
  std::string failPress, failRelease;

 private:
  base::Error add(std::string s) {
    j_.Add(std::move(s));
    return {};
  }
  Journal& j_;
};

class RecordingJoy final : public VJoyController {
 public:
  explicit RecordingJoy(Journal& j) : j_(j) {}
  base::Error Acquire(uint64_t) override { return {}; }
  bool Available() override { return true; }
  void Relinquish(uint64_t) override {}
  void RelinquishAll() override {}
  base::Error ResetDevice(uint64_t) override { return {}; }
  base::Error SetAxis(uint64_t d, uint64_t a, int64_t v) override {
    j_.Add(fmt::format("axis {} {} {}", d, a, v));
    return {};
  }
  base::Error SetButton(uint64_t d, uint64_t b, bool pressed) override {
    j_.Add(fmt::format("joy {} {} {}", d, b, pressed ? "down" : "up"));
    if (pressed && failPress) return base::Error::New("driver refused");
    return {};
  }
  bool failPress = false;

 private:
  Journal& j_;
};

class FixedDraw final : public base::RandomSource {
 public:
  base::Result<std::string> Bytes(size_t n) override { return std::string(n, '\0'); }
  base::Result<uint64_t> UniformInt(uint64_t) override { return uint64_t{10}; }  // no jitter
};

// Replaces the hold wait: records each duration and, when asked, blocks until the context ends.
class HoldRecorder {
 public:
  HoldRecorder() : saved_(waitActionHoldContext) {
    waitActionHoldContext = [this](const base::Context& ctx, std::chrono::nanoseconds d) {
      {
        std::lock_guard lk(mu_);
        holds_.push_back(d);
      }
      if (!blockUntilCancelled) return base::Error();
      ctx.Wait();
      return ctx.Err();
    };
  }
  ~HoldRecorder() { waitActionHoldContext = saved_; }
  std::vector<std::chrono::nanoseconds> holds() {
    std::lock_guard lk(mu_);
    return holds_;
  }
  std::atomic<bool> blockUntilCancelled{false};

 private:
  HoldWaitFunc saved_;
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> holds_;
};

struct Fixture {
  Journal journal;
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>(journal);
  std::shared_ptr<RecordingJoy> joy = std::make_shared<RecordingJoy>(journal);
  std::shared_ptr<ActionExecutionOwner> owner = ActionExecutionOwner::New();
  FixedDraw draw;
  HoldRecorder holds;
  bool policed = false;  // the injector behind the built-in blocked keybinds

  BindingExecution Make(bindingExecutionState s, bool withJoy = true) {
    s.executor = injector;
    if (policed) {
      s.executor = std::make_shared<executor::PolicyInputInjector>(
          injector, [] { return executor::DefaultBlockedKeybinds(); });
    }
    if (withJoy) s.vjoy = joy;
    return BindingExecution(
        std::move(s), [this] { return owner->acquireForOrdinal(base::Context::Background(), 0); },
        draw);
  }
};

BindingDef Keyboard(std::string key, std::vector<std::string> mods = {}) {
  BindingDef d;
  d.Type = "keyboard";
  d.Key = std::move(key);
  d.Modifiers = std::move(mods);
  return d;
}

BindingDef Joy(int64_t device, int64_t button) {
  BindingDef d;
  d.Type = " VJoy ";
  d.DeviceID = device;
  d.Button = button;
  return d;
}

TEST(BindingExecution, KeyboardTapHoldAndOrder) {
  Fixture f;
  bindingExecutionState s;
  s.bindings = {{"boost", nlohmann::json{{"description", " Boost engines "}}}};
  s.bindingDefs = {{"boost", Keyboard("F", {"LSHIFT", " ", "LCTRL"})}};
  BindingExecution ex = f.Make(s);

  auto tap = ex.executeKnownBindingActionWithReceipt(" boost ", 0, {});
  ASSERT_FALSE(tap.err) << tap.err.Message();
  EXPECT_EQ(tap.actionName, "Boost engines");
  EXPECT_EQ(tap.inputSummary, "LSHIFT+LCTRL+F");
  EXPECT_THAT(f.journal.Lines(), ElementsAre("combo LSHIFT+LCTRL+F"));

  // A requested hold of 10 ms is raised to the 80 ms minimum.
  auto held = ex.executeKnownBindingActionWithReceipt("boost", 10, {});
  ASSERT_FALSE(held.err);
  EXPECT_THAT(f.journal.Lines(), ElementsAre("combo LSHIFT+LCTRL+F", "down LSHIFT", "down LCTRL",
                                             "down F", "up F", "up LCTRL", "up LSHIFT"));
  EXPECT_THAT(f.holds.holds(), ElementsAre(80ms));
  // The lease begun for each command was finished: a new one can be had at once.
  EXPECT_NE(f.owner->acquireForOrdinal(base::Context::Background(), 0), nullptr);
}

TEST(BindingExecution, ActivationModes) {
  Fixture f;
  bindingExecutionState s;
  BindingDef hold = Keyboard("G");
  hold.ActivationMode = "hold";
  BindingDef press = Keyboard("P");
  press.ActivationMode = "press";
  s.bindingDefs = {{"gear", hold}, {"ping", press}};
  BindingExecution ex = f.Make(s);
  ASSERT_FALSE(ex.executeKnownBindingActionWithReceipt("gear", 0, {}).err);
  ASSERT_FALSE(ex.executeKnownBindingActionWithReceipt("ping", 0, {}).err);
  EXPECT_THAT(f.journal.Lines(), ElementsAre("down G", "up G", "combo P"));
  EXPECT_THAT(f.holds.holds(), ElementsAre(500ms));
}

// A held combination is pressed key by key, yet the keybind policy judges it as a whole:
// Alt+F4 is refused before anything is pressed, whatever makes it held.
TEST(BindingExecution, HeldBlockedCombinationIsRefusedBeforeAnyPress) {
  BindingDef holdMode = Keyboard("F4", {"ALT"});
  holdMode.ActivationMode = "hold";
  BindingDef ownHold = Keyboard("f4", {"alt"});
  ownHold.HoldDurationMs = 300;
  const struct {
    const char* name;
    BindingDef def;
    int64_t requestedMs;
  } cases[] = {
      {"activation mode hold", holdMode, 0},
      {"the binding's own hold", ownHold, 0},
      {"a requested duration", Keyboard("F4", {"LALT"}), 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    bindingExecutionState s;
    s.bindingDefs = {{"close", c.def}};
    f.policed = true;
    BindingExecution ex = f.Make(s);
    auto r = ex.executeKnownBindingActionWithReceipt("close", c.requestedMs, {});
    EXPECT_EQ(r.err.Message(), "blocked keybind: Alt+F4");
    EXPECT_EQ(r.inputSummary, "");
    EXPECT_THAT(f.journal.Lines(), IsEmpty());
    EXPECT_THAT(f.holds.holds(), IsEmpty());
  }
}

TEST(BindingExecution, FailedPressAndReleaseInHeldCombo) {
  {
    SCOPED_TRACE("second key fails to press: only the first comes up");
    Fixture f;
    f.injector->failPress = "B";
    BindingExecution ex = f.Make({});
    base::Error err = ex.executeHeldKeyCombo({"A", "B", "C"}, 100ms, {});
    EXPECT_EQ(err.Message(), "press failed: B");
    EXPECT_THAT(f.journal.Lines(), ElementsAre("down A", "up A"));
    EXPECT_FALSE(f.owner->releaseFailed());
  }
  {
    SCOPED_TRACE("the release fails too: its error wins and input is refused from then on");
    Fixture f;
    f.injector->failPress = "B";
    f.injector->failRelease = "A";
    BindingExecution ex = f.Make({});
    base::Error err = ex.executeHeldKeyCombo({"A", "B", "C"}, 100ms, {});
    EXPECT_EQ(err.Message(), "release failed: A");
    EXPECT_TRUE(f.owner->releaseFailed());
    EXPECT_EQ(f.owner->acquireForOrdinal(base::Context::Background(), 0), nullptr);
  }
}

TEST(BindingExecution, CancelDuringHoldReleasesEverything) {
  Fixture f;
  f.holds.blockUntilCancelled = true;
  BindingExecution ex = f.Make({});
  auto lease = f.owner->acquireForOrdinal(base::Context::Background(), 0);
  ASSERT_NE(lease, nullptr);
  base::Error err;
  std::thread t([&] { err = ex.executeHeldKeyCombo({"LCTRL", "W"}, 2s, {lease}); });
  while (f.holds.holds().empty()) std::this_thread::sleep_for(1ms);
  f.owner->cancelCurrent();
  t.join();
  EXPECT_TRUE(base::Is(err, ExecutionCanceled()));
  EXPECT_THAT(f.journal.Lines(), ElementsAre("down LCTRL", "down W", "up W", "up LCTRL"));
  EXPECT_FALSE(f.owner->releaseFailed());
  lease->finish();  // the borrowed lease stays the caller's
}

TEST(BindingExecution, NoLeaseSendsNothing) {
  Fixture f;
  bindingExecutionState s;
  s.bindingDefs = {{"gear", Keyboard("G")}};
  BindingExecution ex = f.Make(s);
  auto lease = f.owner->acquireForOrdinal(base::Context::Background(), 0);
  lease->finish();  // no longer allowed: a borrowed lease that may not act
  auto r = ex.executeKnownBindingActionWithReceipt("gear", 0, {lease});
  EXPECT_TRUE(base::Is(r.err, ExecutionCanceled()));
  EXPECT_THAT(f.journal.Lines(), IsEmpty());
}

TEST(BindingExecution, MouseBindings) {
  Fixture f;
  bindingExecutionState s;
  BindingDef named;
  named.Type = "mouse";
  named.Key = " button4 ";
  BindingDef right;
  right.Type = "Mouse";
  right.Button = 2;
  BindingDef six;
  six.Type = "mouse";
  six.Button = 6;
  BindingDef heldLeft;
  heldLeft.Type = "mouse";
  heldLeft.Button = 1;
  heldLeft.HoldDurationMs = 200;
  s.bindingDefs = {{"named", named}, {"right", right}, {"six", six}, {"held", heldLeft}};
  BindingExecution ex = f.Make(s);
  EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("named", 0, {}).inputSummary, "Mouse button 4");
  EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("right", 0, {}).inputSummary, "Mouse button 2");
  EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("six", 0, {}).err.Message(),
            "mouse binding missing supported button");
  EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("held", 0, {}).inputSummary, "Mouse button 1");
  EXPECT_THAT(f.journal.Lines(),
              ElementsAre("click button4", "click right", "mousedown left", "mouseup left"));
}

TEST(BindingExecution, ErrorsBeforeAnyInput) {
  struct Case {
    const char* name;
    BindingDef def;
    const char* want;
  };
  BindingDef unknownType = Keyboard("A");
  unknownType.Type = "Gamepad";
  BindingDef axis = Joy(1, 0);
  axis.Axis = "x";
  for (const Case& tc : {
           Case{"unsupported type", unknownType, "unsupported binding type \"Gamepad\""},
           Case{"blank key", Keyboard("  ", {"LCTRL"}), "keyboard binding missing key"},
           Case{"joystick without device", Joy(0, 3), "vJoy binding missing device ID"},
           Case{"joystick axis", axis, "vJoy axis binding requires an explicit target value"},
           Case{"joystick without button", Joy(1, 0), "vJoy binding missing button or axis"},
       }) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    bindingExecutionState s;
    s.bindingDefs = {{"a", tc.def}};
    BindingExecution ex = f.Make(s);
    EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("a", 0, {}).err.Message(), tc.want);
    EXPECT_THAT(f.journal.Lines(), IsEmpty());
  }
  Fixture f;
  BindingExecution ex = f.Make({});
  auto r = ex.executeKnownBindingActionWithReceipt(" missing ", 0, {});
  EXPECT_EQ(r.actionName, "missing");
  EXPECT_EQ(r.err.Message(), "binding definition unavailable");
}

TEST(BindingExecution, JoystickRemapFallbackAndDirectDevice) {
  bindingExecutionState remapOneToTwo;
  remapOneToTwo.vjoyMappings = {{1, 2}};
  remapOneToTwo.vjoyOutputDevices = {2};
  remapOneToTwo.vjoyMappingsSet = true;
  {
    SCOPED_TRACE("remapped device, tap with the short press time");
    Fixture f;
    auto s = remapOneToTwo;
    s.bindingDefs = {{"fire", Joy(1, 4)}};
    BindingExecution ex = f.Make(s);
    auto r = ex.executeKnownBindingActionWithReceipt("fire", 0, {});
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.inputSummary, "vJoy 2 button 4");
    EXPECT_THAT(f.journal.Lines(), ElementsAre("joy 2 4 down", "joy 2 4 up"));
  }
  {
    SCOPED_TRACE("unmapped device with a keyboard candidate runs the candidate");
    Fixture f;
    auto s = remapOneToTwo;
    s.bindingDefs = {{"fire", Joy(3, 4)}};
    s.bindingDefCandidates = {{"fire", {Joy(3, 4), Keyboard("SPACE")}}};
    BindingExecution ex = f.Make(s);
    auto r = ex.executeKnownBindingActionWithReceipt("fire", 0, {});
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.inputSummary, "SPACE");
    EXPECT_THAT(f.journal.Lines(), ElementsAre("combo SPACE"));
  }
  {
    SCOPED_TRACE("unmapped device without a candidate");
    Fixture f;
    auto s = remapOneToTwo;
    s.bindingDefs = {{"fire", Joy(3, 4)}};
    BindingExecution ex = f.Make(s);
    EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("fire", 0, {}).err.Message(),
              "vJoy device 3 has no profile output mapping");
  }
  {
    SCOPED_TRACE("no mappings at all: the device is driven directly");
    Fixture f;
    bindingExecutionState s;
    s.bindingDefs = {{"fire", Joy(3, 4)}};
    BindingExecution ex = f.Make(s);
    EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("fire", 0, {}).inputSummary,
              "vJoy 3 button 4");
  }
  {
    SCOPED_TRACE("no controller: the candidate, else the error");
    Fixture f;
    bindingExecutionState s;
    s.bindingDefs = {{"fire", Joy(1, 4)}};
    BindingExecution ex = f.Make(s, /*withJoy=*/false);
    EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("fire", 0, {}).err.Message(),
              "vJoy controller not available");
  }
  {
    SCOPED_TRACE("a refused press tries the candidate");
    Fixture f;
    f.joy->failPress = true;
    bindingExecutionState s;
    s.vjoyOutputDevices = {1};
    s.vjoyMappingsSet = true;
    s.bindingDefs = {{"fire", Joy(1, 4)}};
    s.bindingDefCandidates = {{"fire", {Keyboard("SPACE")}}};
    BindingExecution ex = f.Make(s);
    EXPECT_EQ(ex.executeKnownBindingActionWithReceipt("fire", 0, {}).inputSummary, "SPACE");
    EXPECT_THAT(f.journal.Lines(), ElementsAre("joy 1 4 down", "combo SPACE"));
  }
}

TEST(BindingExecution, JoystickTextsSummariesAndTelemetry) {
  Fixture f;
  bindingExecutionState s;
  s.vjoyMappings = {{1, 2}};
  s.vjoyOutputDevices = {2};
  s.vjoyMappingsSet = true;
  s.bindingDefs = {{"fire", Joy(1, 4)}};
  BindingExecution ex = f.Make(s);
  EXPECT_EQ(ex.vjoyActionInputSummary("1:btn:4"), "vJoy 2 button 4");
  EXPECT_EQ(ex.vjoyActionInputSummary(" 2:axis:x:0.5 "), "vJoy 2 axis x = 0.5");
  EXPECT_EQ(ex.vjoyActionInputSummary("2:axis:x"), "vJoy 2 axis x");
  EXPECT_EQ(ex.vjoyActionInputSummary("2:BTN:4"), "");
  EXPECT_EQ(ex.vjoyActionInputSummary("two:btn:4"), "");
  EXPECT_EQ(ex.vjoyActionInputSummary("4294967296:btn:4"), "");

  TelemetryMetadata fields;
  EXPECT_TRUE(ex.enrichVJoyActionTelemetry(fields, "1:btn:4", ""));
  EXPECT_EQ(fields, (TelemetryMetadata{{"game_device_id", "1"},
                                       {"device_id", "2"},
                                       {"remapped", "true"},
                                       {"vjoy_mapping_configured", "true"},
                                       {"original_action", "1:btn:4"},
                                       {"action", "2:btn:4"}}));
  TelemetryMetadata none;
  EXPECT_FALSE(ex.enrichVJoyActionTelemetry(none, "2:BTN", ""));
  EXPECT_TRUE(none.empty());

  // A resolved action bound to a joystick button carries the prefixed action keys.
  TelemetryMetadata bound;
  ResolveResult r;
  r.Action = "fire";
  r.ActionType = "keyboard";
  ex.enrichResolvedActionTelemetry(bound, r);
  EXPECT_EQ(bound.at("vjoy_action"), "2:btn:4");
  EXPECT_EQ(bound.at("vjoy_original_action"), "1:btn:4");
  EXPECT_EQ(bound.at("device_id"), "2");
}

struct TelemetryLog {
  std::vector<TelemetryMetadata> events;
  void Attach(bindingExecutionState& s) {
    s.telemetry = [this](const std::string& event, const TelemetryMetadata& f) {
      EXPECT_EQ(event, "Action Executed");
      events.push_back(f);
    };
  }
};

TEST(VJoyActionText, RemappedButtonPressesAndReleasesTheOutputDevice) {
  Fixture f;
  TelemetryLog t;
  bindingExecutionState s;
  s.vjoyMappings = {{1, 2}};
  s.vjoyOutputDevices = {2};
  s.vjoyMappingsSet = true;
  t.Attach(s);
  BindingExecution ex = f.Make(s);
  ASSERT_FALSE(ex.executeVJoyAction("1:btn:4", {}));
  EXPECT_THAT(f.journal.Lines(), ElementsAre("joy 2 4 down", "joy 2 4 up"));
  EXPECT_THAT(f.holds.holds(), ElementsAre(80ms));
  ASSERT_EQ(t.events.size(), 1u);
  TelemetryMetadata e = t.events[0];
  EXPECT_TRUE(e.contains("duration_ms"));
  e.erase("duration_ms");
  EXPECT_EQ(e, (TelemetryMetadata{{"action_type", "vjoy_button"},
                                  {"action", "2:btn:4"},
                                  {"original_action", "1:btn:4"},
                                  {"game_device_id", "1"},
                                  {"device_id", "2"},
                                  {"remapped", "true"},
                                  {"vjoy_mapping_configured", "true"},
                                  {"button", "4"},
                                  {"state", "press_release"},
                                  {"success", "true"}}));
}

TEST(VJoyActionText, ErrorsTable) {
  struct Case {
    const char* text;
    bool mapped;  // the profile maps only device 1
    const char* want;
  };
  for (const Case& tc : {
           Case{"3:btn:4", true, "vJoy device 3 has no profile output mapping"},
           Case{"2:axis:throttle:5", false,
                "invalid axis \"throttle\": strconv.ParseUint: parsing \"throttle\": invalid syntax"},
           Case{"2:axis:x", false, "axis action requires value: \"2:axis:x\""},
           Case{"2:BTN:3", false, "unknown vjoy action type \"BTN\""},
           Case{"2:btn", false, "invalid vjoy action format \"2:btn\""},
           Case{" 2:btn:3", false,
                "invalid device ID \" 2\": strconv.ParseUint: parsing \" 2\": invalid syntax"},
           Case{"2:btn:-1", false,
                "invalid button \"-1\": strconv.ParseUint: parsing \"-1\": invalid syntax"},
           Case{"2:axis:x:1.5", false,
                "invalid axis value \"1.5\": strconv.ParseInt: parsing \"1.5\": invalid syntax"},
       }) {
    SCOPED_TRACE(tc.text);
    Fixture f;
    TelemetryLog t;
    bindingExecutionState s;
    if (tc.mapped) {
      s.vjoyOutputDevices = {1};
      s.vjoyMappingsSet = true;
    }
    t.Attach(s);
    BindingExecution ex = f.Make(s);
    EXPECT_EQ(ex.executeVJoyAction(tc.text, {}).Message(), tc.want);
    EXPECT_THAT(f.journal.Lines(), IsEmpty());
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].at("success"), "false");
    EXPECT_EQ(t.events[0].at("error"), tc.want);
  }
}

TEST(VJoyActionText, AxesDirectDevicesAndCancelledHolds) {
  Fixture f;
  bindingExecutionState s;  // no mappings: any device is driven directly
  BindingExecution ex = f.Make(s);
  ASSERT_FALSE(ex.executeVJoyAction("2:axis:X:16384", {}));
  ASSERT_FALSE(ex.executeVJoyAction("2:axis: 48 :-16384", {}));
  ASSERT_FALSE(ex.executeVJoyAction("3:btn:4", {}));
  EXPECT_THAT(f.journal.Lines(), ElementsAre("axis 2 48 16384", "axis 2 48 -16384",
                                             "joy 3 4 down", "joy 3 4 up"));

  Fixture g;
  g.holds.blockUntilCancelled = true;
  BindingExecution held = g.Make({});
  auto lease = g.owner->acquireForOrdinal(base::Context::Background(), 0);
  base::Error err;
  std::thread th([&] { err = held.executeVJoyAction("1:btn:7", {lease}); });
  while (g.holds.holds().empty()) std::this_thread::sleep_for(1ms);
  g.owner->cancelCurrent();
  th.join();
  EXPECT_TRUE(base::Is(err, ExecutionCanceled()));
  EXPECT_THAT(g.journal.Lines(), ElementsAre("joy 1 7 down", "joy 1 7 up"));
  lease->finish();
}

}  // namespace
}  // namespace ombrel::engine
