// The data callback of a playback, driven directly as the audio thread would.
#include "engine/tts/sound/pcm_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/interfaces/speech_output_writer.h"

// Counts the allocations this thread makes while armed; the audio thread must make none. The
// replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ombrel::tts {
namespace {

std::vector<uint8_t> Bytes16(std::initializer_list<int16_t> s) {
  std::vector<uint8_t> out(2 * s.size());
  std::memcpy(out.data(), std::data(s), out.size());
  return out;
}

std::vector<uint8_t> BytesF(std::initializer_list<float> s) {
  std::vector<uint8_t> out(4 * s.size());
  std::memcpy(out.data(), std::data(s), out.size());
  return out;
}

// A playback context that carries a speech output, as the speech loop prepares it.
struct PlaybackContext {
  std::shared_ptr<engine::SpeechOutputHandle> output =
      engine::newSpeechOutput(base::Context::Background());
  base::CancelableContext playback = base::WithCancel(output->ctx);
  PlaybackContext() { engine::attachSpeechOutput(playback.ctx, output); }
  engine::SpeechOutputWriter writer() const { return engine::PrepareSpeechOutput(playback.ctx); }
};

TEST(PCMOutputTest, DeliversChunksMarksTheFirstAudibleOneAndTheEnd) {
  PlaybackContext pc;
  const std::vector<uint8_t> pcm = Bytes16({0, 0, 0, 0, 5, 6, 7});
  pcmOutput out(pc.writer(), pcm, 16);
  std::vector<uint8_t> buf(4 * 2, 0xEE);  // 4 frames

  out.samples(buf, 4);  // four zero samples: nothing audible yet
  EXPECT_EQ(buf, std::vector<uint8_t>(8, 0));
  EXPECT_EQ(out.milestones(), 0u);
  EXPECT_EQ(pc.output->current(), engine::speechOutputState::kPending);

  out.samples(buf, 4);  // the three that are left, then silence
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 6),
            std::vector<uint8_t>(pcm.begin() + 8, pcm.end()));
  EXPECT_EQ(buf[6], 0);
  EXPECT_EQ(out.milestones(), kPCMAudible);
  EXPECT_EQ(pc.output->current(), engine::speechOutputState::kStarted);

  out.samples(buf, 4);
  EXPECT_EQ(out.milestones(), kPCMAudible | kPCMDelivered);
}

TEST(PCMOutputTest, FloatsCountNaNAsAudibleAndNegativeZeroAsSilent) {
  PlaybackContext a;
  const std::vector<uint8_t> quiet = BytesF({-0.0f, 0.0f});
  pcmOutput silent(a.writer(), quiet, 32);
  std::vector<uint8_t> buf(8);
  silent.samples(buf, 2);
  silent.samples(buf, 2);
  EXPECT_EQ(silent.milestones(), kPCMDelivered);

  PlaybackContext b;
  const std::vector<uint8_t> nan = BytesF({std::numeric_limits<float>::quiet_NaN()});
  pcmOutput loud(b.writer(), nan, 32);
  loud.samples(buf, 2);
  EXPECT_EQ(loud.milestones(), kPCMAudible);
}

TEST(PCMOutputTest, CancelledOrInterruptedPlaybackDeliversSilenceOnly) {
  const std::vector<uint8_t> pcm = Bytes16({1000, 1000, 1000, 1000});
  std::vector<uint8_t> buf(4);

  PlaybackContext cancelled;
  pcmOutput a(cancelled.writer(), pcm, 16);
  a.samples(buf, 2);
  ASSERT_EQ(a.milestones(), kPCMAudible);
  a.cancel();  // the waiting side gave up: the next callback is already silent
  a.samples(buf, 2);
  EXPECT_EQ(buf, std::vector<uint8_t>(4, 0));
  a.samples(buf, 2);
  EXPECT_EQ(a.milestones(), kPCMAudible);  // never reaches the end

  PlaybackContext interrupted;
  pcmOutput b(interrupted.writer(), pcm, 16);
  interrupted.output->cancel();
  b.samples(buf, 2);
  EXPECT_EQ(buf, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(b.milestones(), 0u);

  // A filler finished before it was heard stays silent even with nothing left to play.
  PlaybackContext finished;
  const std::vector<uint8_t> none;
  pcmOutput c(finished.writer(), none, 16);
  ASSERT_TRUE(engine::finishPending(finished.output));
  c.samples(buf, 2);
  EXPECT_EQ(c.milestones(), 0u);
}

TEST(PCMOutputTest, TheDataCallbackAllocatesNothing) {
  PlaybackContext pc;
  std::vector<uint8_t> pcm(2 * 16000);
  for (size_t i = 0; i < pcm.size(); i += 2) pcm[i] = static_cast<uint8_t>(i);
  pcmOutput out(pc.writer(), pcm, 16);
  std::vector<uint8_t> buf(2 * 160);
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 110; ++i) out.samples(buf, 160);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(out.milestones(), kPCMAudible | kPCMDelivered);
}

}  // namespace
}  // namespace ombrel::tts
