#include "engine/vjoy/joystick_state.h"

#include <gtest/gtest.h>

#include "platform/input/joystick_fake_reader.h"

namespace ombrel::vjoy {
namespace {

TEST(ReadJoystickState, AsksForTheButtonsOnlyAndReportsTheErrorNumber) {
  platform::FakeJoystickReader reader;
  reader.Set(0, 0b101, 3);
  auto s = ReadJoystickState(reader, 0).value();
  EXPECT_EQ(s.Buttons, 0b101u);
  EXPECT_EQ(s.ButtonNum, 3u);
  EXPECT_TRUE(s.PressedHigh.empty());
  platform::joyInfoEx sent = reader.Calls().at(0);
  EXPECT_EQ(sent.size, 52u);
  EXPECT_EQ(sent.flags, 0x80u);
  EXPECT_EQ(sent.buttons, 0u);
  EXPECT_EQ(ReadJoystickState(reader, 2).error().Message(),
            "joyGetPosEx failed for joystick 2 (err=167)");
}

TEST(IsJoystickButtonPressed, LowButtonsFromTheMaskHighOnesFromTheButtonNumber) {
  platform::FakeJoystickReader reader;
  reader.Set(1, 0b1, 40);
  EXPECT_TRUE(IsJoystickButtonPressed(reader, 1, 1).value());
  EXPECT_FALSE(IsJoystickButtonPressed(reader, 1, 2).value());
  EXPECT_TRUE(IsJoystickButtonPressed(reader, 1, 40).value());
  EXPECT_FALSE(IsJoystickButtonPressed(reader, 1, 41).value());
  EXPECT_EQ(IsJoystickButtonPressed(reader, 1, 0).error().Message(),
            "button index must be >= 1");
  reader.SetError(1, 165);
  EXPECT_EQ(IsJoystickButtonPressed(reader, 1, 1).error().Message(),
            "joyGetPosEx failed for joystick 1 (err=165)");
  JoystickSnapshot high{0, 0, {33, 50}};
  EXPECT_TRUE(JoystickButtonPressed(high, 50).value());
}

TEST(DetectJoystickButtonPress, Rules) {
  struct Case {
    JoystickSnapshot prev, cur;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {{0b0101, 0, {}}, {0b0111, 0, {}}, 2},
      {{0b0111, 0, {}}, {0b0001, 0, {}}, std::nullopt},  // only releases
      {{0, 0, {}}, {0b1100, 0, {}}, 3},                  // the lowest new one
      {{0, 0, {40}}, {0, 0, {40, 35}}, 35},
      {{0, 0, {}}, {0, 0, {12}}, std::nullopt},          // the list holds only high buttons
      {{0, 33, {}}, {0, 40, {}}, 40},
      {{0, 40, {}}, {0, 40, {}}, std::nullopt},
      {{0, 0, {}}, {0, 5, {}}, std::nullopt},            // a low number comes from the mask
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DetectJoystickButtonPress(cases[i].prev, cases[i].cur), cases[i].want);
  }
}

}  // namespace
}  // namespace ombrel::vjoy
