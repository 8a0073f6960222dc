#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <future>
#include <map>

#include "base/time/fake_clock.h"
#include "engine/execution/execution_lease.h"
#include "engine/executor/composite_executor.h"
#include "engine/executor/native_input_executor.h"
#include "engine/executor/policy_input_injector.h"
#include "platform/input/key_names.h"
#include "platform/input/recording_input_synth.h"

namespace ombrel::executor {
namespace {

using std::chrono::milliseconds;


std::vector<std::string> Trace(const platform::RecordingInputSynth& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Events()) {
    out.push_back(e.kind + " " + e.name + " @" + std::to_string(e.at.count()));
  }
  return out;
}

class FixedDraw final : public base::RandomSource {
 public:
  base::Result<std::string> Bytes(size_t n) override { return std::string(n, '\0'); }
  base::Result<uint64_t> UniformInt(uint64_t) override { return 10; }  // no jitter
};

struct Chain {
  std::shared_ptr<platform::RecordingInputSynth> synth =
      std::make_shared<platform::RecordingInputSynth>();
  std::shared_ptr<PolicyInputInjector> policy = std::make_shared<PolicyInputInjector>(
      std::make_shared<NativeInputExecutor>(synth), [] { return DefaultBlockedKeybinds(); });
  base::FakeClock clock;
  FixedDraw draw;
  CompositeExecutor executor{policy, nullptr, nullptr, {&clock, &draw}};
};

TEST(NativeInputTest, KeyComboWithTheSynthPauses) {
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  NativeInputExecutor native(synth);
  EXPECT_FALSE(native.KeyCombo({"ctrl", "shift", "f"}));
  EXPECT_EQ(Trace(*synth), (std::vector<std::string>{"key_down ctrl @0", "key_down shift @10",
                                                     "key_tap f @20", "key_up shift @33",
                                                     "key_up ctrl @43"}));
}

TEST(NativeInputTest, NamesAndButtons) {
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  NativeInputExecutor native(synth);
  EXPECT_FALSE(native.PressKey("Escape"));
  EXPECT_FALSE(native.PressKey("Windows"));
  EXPECT_FALSE(native.PressKey("LSHIFT"));
  EXPECT_FALSE(native.KeyCombo({"q"}));
  EXPECT_FALSE(native.MouseClick("middle"));
  EXPECT_FALSE(native.MouseClick("wheel"));
  EXPECT_FALSE(native.MouseDown(" Mouse4 "));
  EXPECT_FALSE(native.MouseUp("button5"));
  EXPECT_EQ(Trace(*synth),
            (std::vector<std::string>{"key_down esc @0", "key_down cmd @10",
                                      "key_down lshift @20", "key_tap q @30",
                                      "mouse_click center @43", "mouse_click left @43",
                                      "mouse_down x1 @43", "mouse_up x2 @43"}));
}

TEST(NativeInputTest, UnknownKeysAreErrorsAndPressNothing) {
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  NativeInputExecutor native(synth);
  EXPECT_EQ(native.PressKey("nosuchkey").Message(), "unknown key name \"nosuchkey\"");
  EXPECT_EQ(native.PressKey("audio_rewind").Message(), "unsupported key name \"audio_rewind\"");
  EXPECT_EQ(native.KeyCombo({"ctrl", "bogus"}).Message(), "unknown key name \"bogus\"");
  EXPECT_EQ(native.KeyCombo({}).Message(), "empty key combo");
  EXPECT_TRUE(synth->Events().empty());
}

TEST(KeybindPolicyTest, NormalizeKeys) {
  EXPECT_EQ(NormalizeKeybindKeys({"Alt + F4"}), "alt+f4");
  EXPECT_EQ(NormalizeKeybindKeys({"LShift", "Ctrl+k"}), "ctrl+shift+k");
  EXPECT_EQ(NormalizeKeybindKeys({"Escape+Ctrl"}), "ctrl+escape");
  EXPECT_EQ(NormalizeKeybindKeys({"Win"}), "win");
  EXPECT_EQ(NormalizeKeybindKeys({" + ", ""}), "");
}

TEST(KeybindPolicyTest, BlocksWhatTheListHolds) {
  Chain c;
  EXPECT_EQ(c.policy->PressKey("LWin").Message(), "blocked keybind: Win");
  EXPECT_TRUE(base::As<BlockedKeybindError>(c.policy->KeyCombo({"ALT", "f4"})));
  EXPECT_TRUE(c.policy->KeyCombo({"control", "left shift", "escape"}));
  EXPECT_FALSE(c.policy->ReleaseKey("win"));  // a release is never refused
  EXPECT_EQ(Trace(*c.synth), std::vector<std::string>{"key_up cmd @0"});

  std::vector<BlockedKeybind> list{{"a", {"Shift+Ctrl+Esc"}, "", "user", false},
                                   {"b", {" + "}, "empty", "user", true}};
  PolicyInputInjector custom(std::make_shared<NativeInputExecutor>(c.synth),
                             [&] { return list; });
  EXPECT_FALSE(custom.KeyCombo({"ctrl", "shift", "esc"}));  // disabled entry
  list[0].Enabled = true;                                   // read afresh at every check
  EXPECT_EQ(custom.KeyCombo({"ctrl", "shift", "esc"}).Message(),
            "blocked keybind: Shift+Ctrl+Esc");

  auto admit = c.policy->KeyComboAdmissionSnapshot();
  EXPECT_FALSE(admit({"alt", "F4"}));
  EXPECT_TRUE(admit({"alt", "f5"}));
  PolicyInputInjector none(nullptr, nullptr);
  EXPECT_FALSE(none.KeyComboAdmissionSnapshot()({}));
}

// The synthesiser's own spellings of the blocked keys are refused like the policy's own.
TEST(KeybindPolicyTest, TheSynthesisersKeyNamesCannotBypassTheList) {
  for (const std::vector<std::string>& combo :
       {std::vector<std::string>{"lcmd", "l"}, {"rcmd+d"}, {"ctrl", "right_shift", "escape"},
        {"rctrl", "lalt", "delete"}, {"ctrl", "alt", "num."}, {"ctrl+alt+num."}, {"lalt+f4"},
        {"command"}, {"meta+r"}}) {
    Chain c;
    EXPECT_TRUE(base::As<BlockedKeybindError>(c.policy->KeyCombo(combo))) << combo[0];
    EXPECT_TRUE(c.synth->Events().empty()) << combo[0];
  }
}

// Every name the chain can press, run through the policy: two names normalise alike exactly
// when they press the same key (the sides of a modifier count as one key, and numpad Delete is
// Delete), with the shift a shifted symbol holds.
TEST(KeybindPolicyTest, EveryNameThePolicySeesIsTheKeyThatIsPressed) {
  std::vector<std::string> names;
  for (const platform::SynthKeyName& k : platform::SynthKeyNames()) {
    if (k.keysym != 0) names.emplace_back(k.name);
  }
  for (const platform::KeyAlias& a : platform::KeyAliases()) names.emplace_back(a.name);
  for (char ch = '!'; ch <= '~'; ++ch) {
    if (ch != '+') names.emplace_back(1, ch);  // "+" joins the keys of a combination
  }
  for (const char* n : {"LCMD", "Right_Shift", "Escape", "Windows", "Left Alt"}) names.emplace_back(n);

  const auto pressed = [](const std::string& name) {
    auto stroke = platform::ResolveSynthKey(mapKey(name));
    EXPECT_TRUE(stroke) << name;
    uint32_t keysym = stroke ? stroke->keysym : 0;
    switch (keysym) {  // one key whatever the side
      case XK_Control_R: keysym = XK_Control_L; break;
      case XK_Alt_R: keysym = XK_Alt_L; break;
      case XK_Shift_R: keysym = XK_Shift_L; break;
      case XK_Super_R: keysym = XK_Super_L; break;
      // Numpad Delete (the numpad's "." without Num Lock) gives the same sequence as Delete.
      case XK_KP_Decimal:
      case XK_KP_Delete: keysym = XK_Delete; break;
      default: break;
    }
    return std::pair{keysym, stroke && stroke->shift && keysym != XK_Shift_L};
  };
  std::map<std::pair<uint32_t, bool>, std::string> by_key;
  std::map<std::string, std::pair<uint32_t, bool>> by_form;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto key = pressed(name);
    const std::string form = NormalizeKeybindKeys({name});
    auto [k, fresh_key] = by_key.emplace(key, form);
    EXPECT_EQ(k->second, form) << "the same key normalised two ways";
    auto [f, fresh_form] = by_form.emplace(form, key);
    EXPECT_EQ(f->second, key) << "two keys normalised alike: " << form;
    // Blocking the normalised form refuses the name, with ctrl held too.
    std::vector<BlockedKeybind> list{{"x", {"ctrl+" + form}, "", "user", true}};
    auto synth = std::make_shared<platform::RecordingInputSynth>();
    PolicyInputInjector policy(std::make_shared<NativeInputExecutor>(synth), [&] { return list; });
    EXPECT_TRUE(base::As<BlockedKeybindError>(policy.KeyCombo({"lctrl", name})));
    EXPECT_TRUE(synth->Events().empty());
  }
}

TEST(KeybindPolicyTest, AnEntryForAnyCombinationRefusesEveryComboHoldingItsKeys) {
  std::vector<BlockedKeybind> list{{"w", {"Win"}, "Windows key", "default", true, true}};
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  PolicyInputInjector policy(std::make_shared<NativeInputExecutor>(synth), [&] { return list; });
  for (const std::vector<std::string>& combo :
       {std::vector<std::string>{"win"}, {"Super", "r"}, {"x", "LWin"}, {"ctrl", "win", "d"}}) {
    EXPECT_EQ(policy.KeyCombo(combo).Message(), "blocked keybind: Windows key") << combo.back();
  }
  EXPECT_FALSE(policy.KeyCombo({"ctrl", "r"}));
  auto admit = policy.KeyComboAdmissionSnapshot();
  EXPECT_FALSE(admit({"super", "x"}));
  EXPECT_TRUE(admit({"alt", "x"}));
  // Compared as a whole, the same entry lets Win+R through.
  list[0].AnyCombination = false;
  EXPECT_FALSE(policy.KeyCombo({"win", "r"}));
  EXPECT_TRUE(policy.KeyCombo({"win"}));
  // The built-in list refuses the Windows key in any combination.
  Chain c;
  EXPECT_EQ(c.policy->KeyCombo({"win", "r"}).Message(), "blocked keybind: Win");
}

TEST(CompositeExecutorTest, HeldBlockedComboIsRefusedBeforeAnyPress) {
  Chain c;
  engine::ExecutorCommand cmd{.Type = "key_combo", .Keys = {"alt", "f4"}, .Duration = 500};
  EXPECT_EQ(c.executor.Execute(cmd).Message(), "blocked keybind: Alt+F4");
  EXPECT_TRUE(c.synth->Events().empty());
}

TEST(CompositeExecutorTest, HeldComboPressesInOrderAndReleasesInReverse) {
  Chain c;
  engine::ExecutorCommand cmd{.Type = "key_combo", .Keys = {"ctrl", "shift", "f"},
                              .Duration = 500};
  auto done = std::async(std::launch::async, [&] { return c.executor.Execute(cmd); });
  ASSERT_TRUE(c.clock.BlockUntilWaiters(1));
  c.clock.Advance(milliseconds(500));
  EXPECT_FALSE(done.get());
  std::vector<std::string> kinds;
  for (auto& e : c.synth->Events()) kinds.push_back(e.kind + " " + e.name);
  EXPECT_EQ(kinds, (std::vector<std::string>{"key_down ctrl", "key_down shift", "key_down f",
                                             "key_up f", "key_up shift", "key_up ctrl"}));

  Chain failing;
  failing.synth->FailKind("key_down");
  EXPECT_TRUE(failing.executor.Execute(cmd));
  EXPECT_TRUE(failing.synth->Events().empty());
}

TEST(CompositeExecutorTest, CancelDuringHoldReleasesEverything) {
  Chain c;
  auto owner = engine::ActionExecutionOwner::New();
  auto lease = owner->acquireForOrdinal(base::Context::Background(), 0);
  engine::ExecutorCommand cmd{.Type = "key_combo", .Keys = {"ctrl", "f"}, .Duration = 2000,
                              .Execution = lease};
  auto done = std::async(std::launch::async, [&] { return c.executor.Execute(cmd); });
  ASSERT_TRUE(c.clock.BlockUntilWaiters(1));
  owner->cancelCurrent();
  base::Error err = done.get();
  EXPECT_EQ(err.Message(), "context canceled");
  EXPECT_TRUE(base::Is(err, engine::ExecutionCanceled()));
  std::vector<std::string> kinds;
  for (auto& e : c.synth->Events()) kinds.push_back(e.kind + " " + e.name);
  EXPECT_EQ(kinds, (std::vector<std::string>{"key_down ctrl", "key_down f", "key_up f",
                                             "key_up ctrl"}));
  // Nothing is pressed through a lease that was taken away.
  EXPECT_TRUE(base::Is(c.executor.Execute({.Type = "key", .Keys = {"a"}, .Execution = lease}),
                       engine::ExecutionCanceled()));
  EXPECT_EQ(c.synth->Events().size(), 4u);
  lease->finish();
}

class FakeVJoy final : public engine::VJoyController {
 public:
  base::Error Acquire(uint64_t) override { return {}; }
  bool Available() override { return true; }
  void Relinquish(uint64_t) override {}
  void RelinquishAll() override {}
  base::Error ResetDevice(uint64_t) override { return {}; }
  base::Error SetAxis(uint64_t, uint64_t, int64_t) override { return {}; }
  base::Error SetButton(uint64_t device, uint64_t button, bool pressed) override {
    calls.push_back(std::to_string(device) + ":" + std::to_string(button) +
                    (pressed ? " down" : " up"));
    return fail_release && !pressed ? base::Error::New("driver gone") : base::Error();
  }
  std::vector<std::string> calls;
  bool fail_release = false;
};

TEST(CompositeExecutorTest, VJoyDevicesAndReleases) {
  auto vjoy = std::make_shared<FakeVJoy>();
  CompositeExecutor ex(nullptr, vjoy, nullptr);
  auto press = [&](uint64_t device) {
    return ex.Execute({.Type = "vjoy_button", .Keys = {}, .DeviceID = device, .VJoyBtn = 1, .Pressed = true});
  };
  EXPECT_FALSE(press(7));  // no mappings: every device as it is
  ex.SetVJoyMappings({{2, 1, "remapped", false}, {3, 0, "passthrough", false}});
  EXPECT_FALSE(press(2));
  EXPECT_FALSE(press(1));
  EXPECT_FALSE(press(3));
  EXPECT_EQ(press(4).Message(), "vJoy device 4 has no profile output mapping");
  EXPECT_EQ(vjoy->calls, (std::vector<std::string>{"7:1 down", "1:1 down", "1:1 down",
                                                   "3:1 down"}));

  // A release goes out even after the lease was taken away; a failed one latches the owner.
  auto owner = engine::ActionExecutionOwner::New();
  auto lease = owner->acquireForOrdinal(base::Context::Background(), 0);
  owner->cancelCurrent();
  vjoy->fail_release = true;
  EXPECT_EQ(ex.Execute({.Type = "vjoy_button", .Keys = {}, .DeviceID = 1, .VJoyBtn = 1, .Pressed = false,
                        .Execution = lease})
                .Message(),
            "driver gone");
  EXPECT_EQ(vjoy->calls.back(), "1:1 up");
  EXPECT_TRUE(owner->releaseFailed());

  EXPECT_EQ(ex.Execute({.Type = "bogus", .Keys = {}}).Message(), "unknown command type: bogus");
  EXPECT_FALSE(ex.Execute({.Type = "vjoy_axis", .Keys = {}, .DeviceID = 9}));  // no interpolator
}

}  // namespace
}  // namespace ombrel::executor
