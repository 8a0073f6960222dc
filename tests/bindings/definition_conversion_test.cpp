// How default keys become bindings and display texts.
#include <gtest/gtest.h>

#include "bindings/definitions/definition_conversion.h"

namespace ombrel::bindings {
namespace {

struct Case {
  const char* name;
  DefaultKeyBinding key;
  const char* mode;
  int64_t hold;
  const char* display;
};

TEST(DefinitionConversion, ModesHoldsAndDisplay) {
  const Case cases[] = {
      {"hold 2500 infers long_hold", {.Key = "g", .HoldDuration = 2500}, "long_hold", 2500,
       "G (hold 2500ms)"},
      {"hold 0 is a press", {.Key = "g", .HoldDuration = 0}, "press", 0, "G"},
      {"hold 1 infers hold", {.Key = "g", .HoldDuration = 1}, "hold", 1, "G (hold 1ms)"},
      {"explicit press keeps its hold", {.Key = "g", .ActivationMode = "press", .HoldDuration = 800},
       "press", 800, "G (hold 800ms)"},
      {"delayed_press default", {.Key = "g", .ActivationMode = "delayed_press"}, "delayed_press",
       250, "G (delayed press)"},
      {"all default", {.Key = "g", .ActivationMode = " ALL "}, "all", 500, "G (all)"},
      {"tap has none", {.Key = "g", .ActivationMode = "tap"}, "tap", 0, "G (tap)"},
      {"long_hold with 0", {.Key = "g", .ActivationMode = "long_hold", .HoldDuration = 0},
       "long_hold", 2000, "G (long hold)"},
      {"double tap wins", {.Key = "g", .HoldDuration = 3000, .DoubleTap = true}, "double_tap", 3000,
       "G (double tap)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaultKeyActivationMode(c.key), c.mode) << c.name;
    BindingDef def = convertToBindingDef(c.key, "", "");
    EXPECT_EQ(def.ActivationMode, c.mode) << c.name;
    EXPECT_EQ(def.HoldDurationMs, c.hold) << c.name;
    EXPECT_EQ(formatDefaultBinding(c.key), c.display) << c.name;
  }
  EXPECT_EQ(defaultKeyActivationMode(std::nullopt), "press");
  EXPECT_EQ(formatDefaultBinding(std::nullopt), "");
}

TEST(DefinitionConversion, KeyboardKeysAndModifiers) {
  DefaultKeyBinding key{.Key = " f ", .Modifiers = {"lshift", "lctrl", "lshift", " "}};
  BindingDef def = convertToBindingDef(key, "", " AVOID");
  EXPECT_EQ(def.Type, "keyboard");
  EXPECT_EQ(def.Key, "F");
  EXPECT_EQ(def.Modifiers, (std::vector<std::string>{"LCTRL", "LSHIFT"}));
  EXPECT_EQ(def.Category, "uncategorized");
  EXPECT_EQ(def.SuccessiveCalls, "avoid");
  EXPECT_EQ(def.ActivationMode, "press");
  EXPECT_FALSE(def.Composite);
  EXPECT_EQ(formatDefaultBindingInput(key), "LSHIFT+LCTRL+LSHIFT+F");
  // A keyboard key carries no button, device or axis.
  BindingDef stray = convertToBindingDef({.Key = "a", .Button = 2, .DeviceID = 1, .Axis = "x"},
                                         "ui", "");
  EXPECT_EQ(stray.Button, 0);
  EXPECT_EQ(stray.DeviceID, 0);
  EXPECT_EQ(stray.Axis, "");
}

TEST(DefinitionConversion, MouseAndVJoy) {
  DefaultKeyBinding pad{.Key = "k", .Type = "VJoy", .Button = 5};
  EXPECT_EQ(formatDefaultBindingInput(pad), "JOY1_BUTTON5");
  DefaultKeyBinding axis{.Type = "vjoy", .DeviceID = 2, .Axis = "rotx"};
  EXPECT_EQ(formatDefaultBindingInput(axis), "JOY2_ROTX");
  BindingDef axisDef = convertToBindingDef(axis, "flight", "");
  EXPECT_EQ(axisDef.Type, "vjoy");
  EXPECT_EQ(axisDef.Axis, "rotx");
  EXPECT_EQ(axisDef.DeviceID, 2);
  EXPECT_EQ(formatDefaultBindingInput(DefaultKeyBinding{.Key = " b ", .Type = "vjoy"}), "B");

  EXPECT_EQ(formatDefaultBindingInput(DefaultKeyBinding{.Type = "mouse", .Button = 3}), "MOUSE3");
  DefaultKeyBinding side{.Key = "xbutton1", .Type = "mouse", .DeviceID = 4, .Axis = "x"};
  EXPECT_EQ(formatDefaultBindingInput(side), "XBUTTON1");
  BindingDef sideDef = convertToBindingDef(side, "", "");
  EXPECT_EQ(sideDef.Type, "mouse");
  EXPECT_EQ(sideDef.Key, "xbutton1");
  EXPECT_EQ(sideDef.DeviceID, 0);
  EXPECT_EQ(sideDef.Axis, "");
}

TEST(DefinitionConversion, ActionsAndSummaries) {
  DefaultActionDef composite{.ID = "both", .Type = "composite", .Actions = {"open_map", "close_map"},
                             .Category = "ui", .SuccessiveCalls = "Allow"};
  std::optional<BindingDef> def = convertDefault(composite);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->Type, "");
  EXPECT_EQ(def->Key, "");
  EXPECT_EQ(def->SuccessiveCalls, "allow");
  ASSERT_TRUE(def->Composite);
  EXPECT_FALSE(def->Composite->InterActionDelayMs);
  composite.InterActionDelayMs = 0;
  EXPECT_EQ(convertDefault(composite)->Composite->InterActionDelayMs, 0);
  EXPECT_FALSE(convertDefault(DefaultActionDef{.ID = "none"}));

  std::vector<ActionSummary> s = definitionActionSummaries(
      {composite, DefaultActionDef{.ID = "gear", .Translations = {{"de-DE", "Fahrwerk"}},
                                   .Description = "Gear", .Category = "ship",
                                   .DefaultKey = DefaultKeyBinding{.Key = "g"}}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].DefaultBinding, "open_map \u2192 close_map");
  EXPECT_EQ(s[0].SuccessiveCalls, "allow");
  EXPECT_EQ(s[1].SuccessiveCalls, "conditional");
  EXPECT_EQ(s[1].Translations.at("de-DE"), "Fahrwerk");
  EXPECT_TRUE(s[1].HasDefault);
  EXPECT_EQ(s[1].DefaultBinding, "G");
}

TEST(DefinitionConversion, CanonicalForms) {
  EXPECT_EQ(normaliseBindingType(" "), "keyboard");
  EXPECT_EQ(normaliseBindingType("Mouse"), "mouse");
  EXPECT_EQ(normaliseBindingType(" Gamepad "), "gamepad");
  EXPECT_EQ(normaliseActivationMode(""), "press");
  EXPECT_EQ(normaliseActivationMode(" Double_Tap "), "double_tap");
  EXPECT_TRUE(normalizeModifiers({" ", ""}).empty());
}

}  // namespace
}  // namespace ombrel::bindings
