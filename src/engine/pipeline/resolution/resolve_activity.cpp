// The working indicator's record of a cloud wait. "ombrel:resolve-activity" is emitted under
// resolveActivityMu, so its starts and ends reach the receiver in order.
#include <mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

std::shared_ptr<ResolveActivityHandle> Pipeline::beginResolveActivity(uint64_t seq) {
  std::lock_guard slot(gatewayResolveMu);
  if (seq == 0 || seq != gatewayResolveSeq) return nullptr;  // streaming sequences never are
  Pipeline* self = this;
  std::shared_ptr<CallbackGate> gate = callbackGate;
  // The handle can outlive the pipeline inside a speech request; the gate turns that away.
  // Its finish runs only while it lives, so its own address identifies it.
  auto identity = std::make_shared<const ResolveActivityHandle*>(nullptr);
  auto activity = std::make_shared<ResolveActivityHandle>(
      [self, gate, identity] {
        CallbackGate::Run(gate, [&] { self->endResolveActivity(*identity); });
      },
      seq);
  *identity = activity.get();
  std::lock_guard lk(resolveActivityMu);
  const bool wasIdle = currentResolveActivity == nullptr;
  currentResolveActivity = activity;
  if (wasIdle) emit("ombrel:resolve-activity", true);
  return activity;
}

void Pipeline::endResolveActivity(const ResolveActivityHandle* activity) {
  std::lock_guard lk(resolveActivityMu);
  if (!activity || currentResolveActivity.get() != activity) return;
  currentResolveActivity.reset();
  emit("ombrel:resolve-activity", false);
}

void Pipeline::finishResolveActivityDispatch(uint64_t seq) {
  std::lock_guard lk(resolveActivityMu);
  if (!currentResolveActivity || currentResolveActivity->sequence != seq ||
      currentResolveActivity->queuedSpeech.load()) {
    return;
  }
  currentResolveActivity.reset();
  emit("ombrel:resolve-activity", false);
}

void Pipeline::clearResolveActivity() {
  std::lock_guard lk(resolveActivityMu);
  clearResolveActivityLocked();
}

void Pipeline::clearResolveActivityLocked() {
  if (!currentResolveActivity) return;
  currentResolveActivity.reset();
  emit("ombrel:resolve-activity", false);
}

std::shared_ptr<ResolveActivityHandle> Pipeline::confirmationResolveActivity() {
  std::lock_guard lk(resolveActivityMu);
  return currentResolveActivity;
}

}  // namespace ombrel::engine
