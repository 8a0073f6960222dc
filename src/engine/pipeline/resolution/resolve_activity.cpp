// The working indicator's record of a cloud wait. "ombrel:resolve-activity" is emitted under
// resolveActivityMu, so its starts and ends reach the receiver in order.
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"

namespace ombrel::engine {

std::shared_ptr<ResolveActivityHandle> ResolutionStage::beginResolveActivity(uint64_t seq) {
  std::lock_guard slot(gatewayResolveMu);
  if (seq == 0 || seq != gatewayResolveSeq) return nullptr;  // streaming sequences never are
  ResolutionStage* self = this;
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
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
  if (wasIdle) core_.emit("ombrel:resolve-activity", true);
  return activity;
}

void ResolutionStage::endResolveActivity(const ResolveActivityHandle* activity) {
  std::lock_guard lk(resolveActivityMu);
  if (!activity || currentResolveActivity.get() != activity) return;
  currentResolveActivity.reset();
  core_.emit("ombrel:resolve-activity", false);
}

void ResolutionStage::finishResolveActivityDispatch(uint64_t seq) {
  std::lock_guard lk(resolveActivityMu);
  if (!currentResolveActivity || currentResolveActivity->sequence != seq ||
      currentResolveActivity->queuedSpeech.load()) {
    return;
  }
  currentResolveActivity.reset();
  core_.emit("ombrel:resolve-activity", false);
}

void ResolutionStage::clearResolveActivity() {
  std::lock_guard lk(resolveActivityMu);
  clearResolveActivityLocked();
}

void ResolutionStage::clearResolveActivityLocked() {
  if (!currentResolveActivity) return;
  currentResolveActivity.reset();
  core_.emit("ombrel:resolve-activity", false);
}

std::shared_ptr<ResolveActivityHandle> ResolutionStage::confirmationResolveActivity() {
  std::lock_guard lk(resolveActivityMu);
  return currentResolveActivity;
}

}  // namespace ombrel::engine
