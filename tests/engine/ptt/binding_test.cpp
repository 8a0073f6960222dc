#include "engine/ptt/binding.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::ptt {
namespace {

struct Want {
  std::string input_type;
  int32_t vk = 0;
  uint64_t joystick = 0;
  uint64_t button = 0;
  std::string device{};
  bool legacy = false;
};

TEST(BindingTest, AcceptedForms) {
  struct Case {
    std::string binding;
    Want want;
  } cases[] = {
      {"F5", {kInputKeyboard, 0x74}},
      {"  space ", {kInputKeyboard, 0x20}},
      {"mouse 4", {kInputKeyboard, 0x05}},
      {"MOUSE4", {kInputKeyboard, 0x05}},
      // Unknown and empty key names bind a key that never reads as pressed.
      {"Hyper", {kInputKeyboard, 0}},
      {"", {kInputKeyboard, 0}},
      // Two decimal numbers: a legacy joystick and button.
      {"0:3", {kInputVJoy, 0, 0, 3, "", true}},
      {" 2 : 12 ", {kInputVJoy, 0, 2, 12, "", true}},
      // A device text that is not a number: a raw-input controller button.
      {"Wireless Controller:4", {kInputRawInput, 0, 0, 4, "Wireless Controller"}},
      {R"(\\?\HID#VID_054C&PID_09CC#7&1a2b:2)", {kInputRawInput, 0, 0, 2,
                                               R"(\\?\HID#VID_054C&PID_09CC#7&1a2b)"}},
      // Split at the last colon: the device text keeps its own colons.
      {"usb:1-2:3", {kInputRawInput, 0, 0, 3, "usb:1-2"}},
      {"1:2:3", {kInputRawInput, 0, 0, 3, "1:2"}},
      // A number too big for 32 bits is a device text, not a joystick.
      {"4294967296:1", {kInputRawInput, 0, 0, 1, "4294967296"}},
  };
  for (const Case& c : cases) {
    base::Result<PTTBinding> b = ParsePTTBinding(c.binding);
    ASSERT_TRUE(b) << c.binding << ": " << b.error().Message();
    EXPECT_EQ(b->InputType, c.want.input_type) << c.binding;
    EXPECT_EQ(b->VKCode, c.want.vk) << c.binding;
    EXPECT_EQ(b->JoystickID, c.want.joystick) << c.binding;
    EXPECT_EQ(b->ButtonIndex, c.want.button) << c.binding;
    EXPECT_EQ(b->RawInputDeviceName, c.want.device) << c.binding;
    EXPECT_EQ(b->LegacyJoystick, c.want.legacy) << c.binding;
  }
}

TEST(BindingTest, RefusedForms) {
  struct Case {
    std::string binding;
    std::string error;
  } cases[] = {
      {"1:col2:5", R"(unsupported compact joystick binding "1:col2:5"; rebind using Raw Input)"},
      {"1:COL02:5", R"(unsupported compact joystick binding "1:COL02:5"; rebind using Raw Input)"},
      {"0:0", "button index must be >= 1"},
      {"abc:0", R"(invalid joystick ID "abc": parsing "abc": invalid syntax)"},
      {":5", R"(invalid joystick ID "": parsing "": invalid syntax)"},
      {"3:", R"(invalid button index "": parsing "": invalid syntax)"},
      {"3:x", R"(invalid button index "x": parsing "x": invalid syntax)"},
      {"3:-1", R"(invalid button index "-1": parsing "-1": invalid syntax)"},
      {"3:99999999999", R"(invalid button index "99999999999": parsing "99999999999": value out of range)"},
  };
  for (const Case& c : cases) {
    base::Result<PTTBinding> b = ParsePTTBinding(c.binding);
    ASSERT_FALSE(b) << c.binding;
    EXPECT_EQ(b.error().Message(), c.error) << c.binding;
  }
  EXPECT_TRUE(base::Is(ParsePTTBinding("x:0").error(), NumberSyntaxError()));
  EXPECT_TRUE(base::Is(ParsePTTBinding("1:4294967296").error(), NumberRangeError()));
}

TEST(BindingTest, CompactLegacyFormNeedsExactlyANumberAndAColPart) {
  EXPECT_TRUE(IsCompactLegacyJoystickBinding("0:col1:1"));
  EXPECT_TRUE(IsCompactLegacyJoystickBinding(" 7:Col12 : 3"));
  EXPECT_FALSE(IsCompactLegacyJoystickBinding("0:col1:0"));      // no valid button
  EXPECT_FALSE(IsCompactLegacyJoystickBinding("x:col1:1"));      // not a joystick number
  EXPECT_FALSE(IsCompactLegacyJoystickBinding("0:col:1"));       // "col" without a number
  EXPECT_FALSE(IsCompactLegacyJoystickBinding("0:col1:col2:1"));  // three pieces
  EXPECT_FALSE(IsCompactLegacyJoystickBinding("0:1"));
}

}  // namespace
}  // namespace ombrel::ptt
