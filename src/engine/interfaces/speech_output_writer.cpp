#include "engine/interfaces/speech_output_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/interfaces/speech_context_value.h"

namespace ombrel::engine {
namespace {

// The private key under which a context carries its speech output.
const char speechOutputContextKey = 0;

}  // namespace

void SpeechOutputHandle::cancel() {
  interrupted.store(true);
  if (cancelCtx) cancelCtx();
}

bool SpeechOutputHandle::stopParent() {
  if (parentHook == 0) return false;
  parent.RemoveOnDone(parentHook);
  return true;
}

void SpeechOutputHandle::detachCompletedResolve(const base::Context& work) {
  if (detached.exchange(true)) return;
  stopParent();
  if (work.IsDone()) cancel();
}

std::shared_ptr<SpeechOutputHandle> newSpeechOutput(const base::Context& parent) {
  auto out = std::make_shared<SpeechOutputHandle>();
  base::CancelableContext own = base::WithCancel(base::Context::Background());
  out->ctx = own.ctx;
  out->cancelCtx = own.cancel;
  out->parent = parent;
  attachSpeechOutput(out->ctx, out);
  // The hook holds the output weakly: a parent that never ends must not keep it alive.
  std::weak_ptr<SpeechOutputHandle> weak = out;
  out->parentHook = parent.OnDone([weak] {
    if (auto o = weak.lock()) o->cancel();
  });
  return out;
}

bool finishPending(const std::shared_ptr<SpeechOutputHandle>& output) {
  if (!output) return false;
  uint32_t expected = static_cast<uint32_t>(speechOutputState::kPending);
  if (output->state.compare_exchange_strong(
          expected, static_cast<uint32_t>(speechOutputState::kFinishedBeforeStart))) {
    output->cancel();
    return true;
  }
  return expected == static_cast<uint32_t>(speechOutputState::kFinishedBeforeStart);
}

std::shared_ptr<SpeechOutputHandle> speechOutputOf(const base::Context& ctx) {
  return std::static_pointer_cast<SpeechOutputHandle>(ContextValue(ctx, &speechOutputContextKey));
}

void attachSpeechOutput(const base::Context& ctx,
                        const std::shared_ptr<SpeechOutputHandle>& output) {
  AttachContextValue(ctx, &speechOutputContextKey, output);
}

SpeechOutputWriter::SpeechOutputWriter(base::Context playback,
                                       std::shared_ptr<SpeechOutputHandle> output)
    : done_(std::move(playback)), output_(std::move(output)) {}

bool SpeechOutputWriter::Cancelled() const { return done_.IsDone(); }

bool SpeechOutputWriter::Silenced() const {
  if (done_.IsDone()) return true;
  if (!output_) return false;
  if (output_->interrupted.load()) return true;
  if (!output_->detached.load() && output_->parent.IsDone()) return true;
  return output_->current() == speechOutputState::kFinishedBeforeStart;
}

size_t SpeechOutputWriter::Submit(std::span<uint8_t> buffer, std::span<const uint8_t> source,
                                  bool audible) {
  if (done_.IsDone()) return 0;
  if (output_) {
    if (output_->interrupted.load()) return 0;
    if (!output_->detached.load() && output_->parent.IsDone()) return 0;
    uint32_t s = output_->state.load();
    if (s == static_cast<uint32_t>(speechOutputState::kPending) && audible) {
      if (output_->state.compare_exchange_strong(
              s, static_cast<uint32_t>(speechOutputState::kStarted))) {
        s = static_cast<uint32_t>(speechOutputState::kStarted);
      }
    }
    if (s == static_cast<uint32_t>(speechOutputState::kFinishedBeforeStart)) return 0;
  }
  const size_t n = std::min(buffer.size(), source.size());
  if (n > 0) std::memcpy(buffer.data(), source.data(), n);
  return n;
}

SpeechOutputWriter PrepareSpeechOutput(const base::Context& playback) {
  return SpeechOutputWriter(playback, speechOutputOf(playback));
}

}  // namespace ombrel::engine
