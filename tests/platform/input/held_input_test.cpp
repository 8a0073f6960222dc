#include "platform/input/held_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input/recording_input_synth.h"

namespace ombrel::platform {
namespace {

std::vector<std::string> Kinds(const RecordingInputSynth& r) {
  std::vector<std::string> out;
  for (const InputEvent& e : r.Events()) out.push_back(e.kind + " " + e.name);
  return out;
}

TEST(HeldInputTest, OnlyWhatIsStillDownIsLetGoAndOnlyOnce) {
  auto recorder = std::make_shared<RecordingInputSynth>();
  auto synth = TrackHeldInput(recorder);
  ASSERT_FALSE(synth->KeyDown("a"));
  ASSERT_FALSE(synth->KeyDown("a"));  // pressed twice: two holds
  ASSERT_FALSE(synth->KeyUp("a"));
  ASSERT_FALSE(synth->KeyTap("b"));   // a tap holds nothing
  ASSERT_FALSE(synth->MouseDown(MouseButton::Right));
  EXPECT_EQ(ReleaseAllHeldInput(), 2u);
  EXPECT_EQ(ReleaseAllHeldInput(), 0u);
  const std::vector<std::string> want{"key_down a", "key_down a", "key_up a", "key_tap b",
                                      "mouse_down right", "key_up a", "mouse_up right"};
  EXPECT_EQ(Kinds(*recorder), want);
}

TEST(HeldInputTest, AFailedPressHoldsNothingAndAGoneTrackerLetsGoOfItsKeys) {
  auto recorder = std::make_shared<RecordingInputSynth>();
  {
    auto synth = TrackHeldInput(recorder);
    recorder->FailKind("key_down");
    EXPECT_TRUE(synth->KeyDown("x"));
    recorder->FailKind("");
    ASSERT_FALSE(synth->KeyDown("y"));
  }
  EXPECT_EQ(ReleaseAllHeldInput(), 0u);  // released when the tracker went
  const std::vector<std::string> want{"key_down y", "key_up y"};
  EXPECT_EQ(Kinds(*recorder), want);
}

}  // namespace
}  // namespace ombrel::platform
