#include "app/voiceengine/start/blocked_combinations.h"

#include <gtest/gtest.h>

#include "app/settings/settings_service.h"
#include "engine/executor/native_input_executor.h"
#include "platform/input/recording_input_synth.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using executor::BlockedKeybind;

std::vector<std::string> IDs(const std::vector<BlockedKeybind>& list) {
  std::vector<std::string> out;
  for (const BlockedKeybind& e : list) out.push_back(e.ID);
  return out;
}

const std::vector<std::string> kBuiltIns{"default-windows-key",     "default-alt-f4",
                                         "default-ctrl-alt-delete", "default-ctrl-shift-escape",
                                         "default-win-l",           "default-ctrl-escape"};

struct SettingsWith {
  testing::TempDir dir;
  SettingsService service;
  explicit SettingsWith(std::vector<BlockedKeybindSetting> list) {
    service.startup(base::Context::Background(), dir.path());
    app::Settings s = service.GetSettings();
    s.Safety.BlockedKeybinds = std::move(list);
    EXPECT_FALSE(service.UpdateSettings(s));
  }
};

TEST(BlockedCombinationsTest, WithoutSettingsTheSixBuiltInsAreInForce) {
  const auto list = blockedKeybindPolicy(nullptr);
  EXPECT_EQ(IDs(list), kBuiltIns);
  for (const BlockedKeybind& e : list) EXPECT_TRUE(e.Enabled && e.Source == "default") << e.ID;
  EXPECT_EQ(list[2].Keys, (std::vector<std::string>{"Ctrl", "Alt", "Delete"}));
  EXPECT_EQ(list[3].Label, "Ctrl+Shift+Esc");
}

TEST(BlockedCombinationsTest, UserEntriesAreMergedAfterTheBuiltIns) {
  const auto list = blockedKeybindsFromSettings({
      {"default-alt-f4", {"Q"}, "mine", "user", false},  // only Enabled is taken
      {"  grab  ", {" Ctrl + G "}, " ", "default", true},
      {"", {"Ctrl+H"}, "no id", "user", true},
      {"blank", {" + ", ""}, "no keys", "user", true},
      {" default-alt-f4 ", {}, "", "user", true},  // the last entry of an ID wins
  });
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(list[1].Keys, (std::vector<std::string>{"Alt", "F4"}));
  EXPECT_EQ(list[1].Label, "Alt+F4");
  EXPECT_TRUE(list[1].Enabled);
  const BlockedKeybind& grab = list[6];
  EXPECT_EQ(grab.ID, "grab");
  EXPECT_EQ(grab.Keys, (std::vector<std::string>{"Ctrl", "G"}));
  EXPECT_EQ(grab.Label, "Ctrl+G");
  EXPECT_EQ(grab.Source, "user");
  EXPECT_FALSE(grab.AnyCombination);
}

// What the injector refuses with the policy as its provider, for each settings list.
TEST(BlockedCombinationsTest, TheInjectorRefusesWhatThePolicyHolds) {
  struct Case {
    std::vector<std::string> combo;
    std::string refusedBy;  // empty: passes
  };
  const std::vector<Case> defaults{
      {{"win"}, "blocked keybind: Windows key"},
      {{"Super", "r"}, "blocked keybind: Windows key"},
      {{"win", "x"}, "blocked keybind: Windows key"},
      {{"win", "l"}, "blocked keybind: Windows key"},
      {{"alt", "f4"}, "blocked keybind: Alt+F4"},
      {{"ctrl", "alt", "delete"}, "blocked keybind: Ctrl+Alt+Delete"},
      {{"ctrl", "shift", "esc"}, "blocked keybind: Ctrl+Shift+Esc"},
      {{"ctrl", "escape"}, "blocked keybind: Ctrl+Esc"},
      {{"alt", "f5"}, ""},
      {{"f4"}, ""},
      {{"ctrl", "alt", "shift", "delete"}, ""},  // other combinations are compared as a whole
  };
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  auto run = [&](SettingsService* settings, const std::vector<Case>& cases) {
    executor::PolicyInputInjector injector(std::make_shared<executor::NativeInputExecutor>(synth),
                                           BlockedKeybindProviderFor(settings));
    for (const Case& c : cases) {
      EXPECT_EQ(injector.KeyCombo(c.combo).Message(), c.refusedBy) << c.combo.back();
    }
  };
  run(nullptr, defaults);
  {
    SettingsWith empty({});
    run(&empty.service, defaults);
  }
  // Allowing the Windows key lets Win+R through; Win+L keeps its own entry.
  SettingsWith allowed({{"default-windows-key", {}, "", "", false},
                    {"default-alt-f4", {}, "", "", false},
                    {"grab", {"Ctrl+G"}, "", "user", true}});
  run(&allowed.service, {{{"win"}, ""},
                         {{"win", "r"}, ""},
                         {{"win", "l"}, "blocked keybind: Win+L"},
                         {{"alt", "f4"}, ""},
                         {{"ctrl", "g"}, "blocked keybind: Ctrl+G"},
                         {{"ctrl", "shift", "g"}, ""}});
}

TEST(BlockedCombinationsTest, ASettingsChangeAppliesToTheNextPress) {
  SettingsWith s({});
  auto provider = BlockedKeybindProviderFor(&s.service);
  EXPECT_TRUE(provider()[1].Enabled);
  app::Settings next = s.service.GetSettings();
  next.Safety.BlockedKeybinds = {{"default-alt-f4", {}, "", "", false}};
  ASSERT_FALSE(s.service.UpdateSettings(next));
  EXPECT_FALSE(provider()[1].Enabled);
}

}  // namespace
}  // namespace ombrel::app
