// The speech output of one utterance, and the writer through which the player's audio
// callback feeds the device.
//
// A speech output knows whether anything audible of its utterance has reached the device,
// whether it was interrupted, and which parent context still cuts it off. The compare-and-swap
// out of "pending" decides the race between the first audible write and finishPending: a
// filler is either silenced before any sound or played to its end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/concurrency/context.h"

namespace ombrel::engine {

enum class speechOutputState : uint32_t {
  kPending = 0,               // nothing audible written yet
  kStarted = 1,               // an audible sample was written (final)
  kFinishedBeforeStart = 2,   // finished while still silent (final)
};

struct SpeechOutputHandle {
  std::atomic<uint32_t> state{static_cast<uint32_t>(speechOutputState::kPending)};
  std::atomic<bool> interrupted{false};
  std::atomic<bool> detached{false};
  // Cancellable, not cancelled by the parent; carries this output.
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancelCtx;
  base::Context parent = base::Context::Background();
  uint64_t parentHook = 0;  // the parent's end hook, 0 when none is registered

  speechOutputState current() const {
    return static_cast<speechOutputState>(state.load());
  }
  // Sets interrupted, then cancels ctx.
  void cancel();
  // Removes the hook that cancels the output when the parent ends; true when it was there.
  bool stopParent();
  // Once: the parent's end no longer cuts the output off; a work context that has already
  // ended cancels it at once.
  void detachCompletedResolve(const base::Context& work);
};

// A new output bound to parent; interrupted from the start when parent has already ended.
std::shared_ptr<SpeechOutputHandle> newSpeechOutput(const base::Context& parent);

// Finishes a pending output (and cancels it): true when it is now, or already was, finished
// before it started; false for a started output and for none.
bool finishPending(const std::shared_ptr<SpeechOutputHandle>& output);

// The output carried by ctx (or attached to it with attachSpeechOutput), or none.
std::shared_ptr<SpeechOutputHandle> speechOutputOf(const base::Context& ctx);
void attachSpeechOutput(const base::Context& ctx, const std::shared_ptr<SpeechOutputHandle>& output);

// Made by the player once per playback.
class SpeechOutputWriter {
 public:
  SpeechOutputWriter(base::Context playback, std::shared_ptr<SpeechOutputHandle> output);

  // True once the playback context is done.
  bool Cancelled() const;
  // True when Submit would copy nothing, whatever the chunk: the playback is over, the output
  // interrupted, cut off by its parent or finished before it started.
  bool Silenced() const;
  // Copies as much of source as fits into buffer and returns the count; 0 when the playback
  // is over, the output interrupted, cut off by its parent or finished before it started.
  // audible marks a slice that holds a non-zero sample while nothing audible was written.
  size_t Submit(std::span<uint8_t> buffer, std::span<const uint8_t> source, bool audible);

 private:
  base::Context done_;
  std::shared_ptr<SpeechOutputHandle> output_;
};

SpeechOutputWriter PrepareSpeechOutput(const base::Context& playback);

}  // namespace ombrel::engine
