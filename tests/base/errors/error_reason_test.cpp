// Reasons errors carry for the window: kept through wrapping and joining, the outermost first,
// and never made from an error's text.
#include "base/errors/error_reason.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

TEST(ErrorReasonTest, TheReasonSurvivesWrappingAndTheOutermostWins) {
  const Error leaf = WithReason(Error::New("STT processor x unavailable: missing [a]"), "speech-model-missing");
  EXPECT_EQ(leaf.Message(), "STT processor x unavailable: missing [a]");
  EXPECT_EQ(ReasonOf(leaf), "speech-model-missing");
  EXPECT_EQ(ReasonOf(Wrap(leaf, "start")), "speech-model-missing");
  EXPECT_EQ(ReasonOf(Join(Error::New("other"), Wrap(leaf, "start"))), "speech-model-missing");
  EXPECT_EQ(ReasonOf(WithReason(Wrap(leaf, "listener"), "wake-word-model-missing")), "wake-word-model-missing");
  // Only a reason given makes one: the same words as text are none.
  EXPECT_EQ(ReasonOf(Error::New("speech-model-missing")), "");
  EXPECT_EQ(ReasonOf(Error()), "");
  EXPECT_FALSE(WithReason(Error(), "speech-model-missing"));
}

}  // namespace
}  // namespace ombrel::base
