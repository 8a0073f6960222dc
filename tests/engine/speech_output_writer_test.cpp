// The speech output and its writer: the race between the first audible write and
// finishPending, silent slices, detaching from the parent.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/interfaces/speech_output_writer.h"

namespace ombrel::engine {
namespace {

struct Device {
  std::array<uint8_t, 8> buffer{};
  std::vector<uint8_t> silent = std::vector<uint8_t>(8, 0);
  std::vector<uint8_t> loud = std::vector<uint8_t>(8, 7);
};

TEST(SpeechOutputWriter, FinishPendingSilencesAnOutputThatIsStillSilent) {
  auto out = newSpeechOutput(base::Context::Background());
  Device d;
  SpeechOutputWriter w = PrepareSpeechOutput(out->ctx);
  // A silent slice is written but leaves the output pending, so it can still be cut.
  EXPECT_EQ(w.Submit(d.buffer, d.silent, false), 8u);
  EXPECT_EQ(out->current(), speechOutputState::kPending);
  EXPECT_TRUE(finishPending(out));
  EXPECT_TRUE(finishPending(out));  // already finished before it started
  EXPECT_TRUE(out->interrupted.load());
  EXPECT_EQ(w.Submit(d.buffer, d.loud, true), 0u);
}

TEST(SpeechOutputWriter, AStartedOutputPlaysOn) {
  auto out = newSpeechOutput(base::Context::Background());
  Device d;
  base::CancelableContext playback = base::WithCancel(out->ctx);
  attachSpeechOutput(playback.ctx, out);
  SpeechOutputWriter w = PrepareSpeechOutput(playback.ctx);
  EXPECT_EQ(w.Submit(d.buffer, d.loud, true), 8u);
  EXPECT_EQ(out->current(), speechOutputState::kStarted);
  EXPECT_FALSE(finishPending(out));
  EXPECT_EQ(w.Submit(d.buffer, d.loud, false), 8u);
  EXPECT_EQ(d.buffer[0], 7);
  playback.cancel();
  EXPECT_TRUE(w.Cancelled());
  EXPECT_EQ(w.Submit(d.buffer, d.loud, false), 0u);
}

TEST(SpeechOutputWriter, CopiesNoMoreThanFits) {
  Device d;
  SpeechOutputWriter w = PrepareSpeechOutput(base::WithCancel(base::Context::Background()).ctx);
  std::vector<uint8_t> big(20, 1);
  EXPECT_EQ(w.Submit(d.buffer, big, true), 8u);
  EXPECT_EQ(w.Submit(d.buffer, std::span<const uint8_t>(big).first(3), false), 3u);
}

TEST(SpeechOutputWriter, TheParentCutsTheOutputUntilItIsDetached) {
  Device d;
  {
    base::CancelableContext parent = base::WithCancel(base::Context::Background());
    auto out = newSpeechOutput(parent.ctx);
    SpeechOutputWriter w = PrepareSpeechOutput(out->ctx);
    parent.cancel();
    EXPECT_TRUE(out->interrupted.load());
    EXPECT_EQ(w.Submit(d.buffer, d.loud, true), 0u);
  }
  {
    base::CancelableContext parent = base::WithCancel(base::Context::Background());
    base::CancelableContext work = base::WithCancel(base::Context::Background());
    auto out = newSpeechOutput(parent.ctx);
    SpeechOutputWriter w = PrepareSpeechOutput(out->ctx);
    out->detachCompletedResolve(work.ctx);
    parent.cancel();
    EXPECT_FALSE(out->interrupted.load());
    EXPECT_EQ(w.Submit(d.buffer, d.loud, true), 8u);
    // A second detach has no effect, even with an ended context.
    work.cancel();
    out->detachCompletedResolve(work.ctx);
    EXPECT_FALSE(out->interrupted.load());
  }
  {
    base::CancelableContext parent = base::WithCancel(base::Context::Background());
    base::CancelableContext work = base::WithCancel(base::Context::Background());
    work.cancel();
    auto out = newSpeechOutput(parent.ctx);
    out->detachCompletedResolve(work.ctx);
    EXPECT_TRUE(out->interrupted.load());
  }
}

TEST(SpeechOutputWriter, AnOutputFromAnEndedContextIsInterruptedFromTheStart) {
  base::CancelableContext parent = base::WithCancel(base::Context::Background());
  parent.cancel();
  auto out = newSpeechOutput(parent.ctx);
  EXPECT_TRUE(out->interrupted.load());
  EXPECT_TRUE(out->ctx.IsDone());
  EXPECT_FALSE(finishPending(nullptr));
}

}  // namespace
}  // namespace ombrel::engine
