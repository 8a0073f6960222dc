#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/pipeline/core/switch_handlers.h"

namespace ombrel::engine {
namespace {

// Each slot has its own lock; handlers are copied out and called with no lock held.
struct Slots {
  std::shared_mutex bindingSetMu;
  SwitchBindingSetHandler bindingSet;
  std::shared_mutex profileMu;
  SwitchProfileHandler profile;
};

Slots& slots() {
  static Slots* s = new Slots();  // never destroyed: callers may run during shutdown
  return *s;
}

}  // namespace

void SetSwitchBindingSetHandler(SwitchBindingSetHandler handler) {
  std::unique_lock lk(slots().bindingSetMu);
  slots().bindingSet = std::move(handler);
}

void SetSwitchProfileHandler(SwitchProfileHandler handler) {
  std::unique_lock lk(slots().profileMu);
  slots().profile = std::move(handler);
}

SwitchBindingSetHandler CurrentSwitchBindingSetHandler() {
  std::shared_lock lk(slots().bindingSetMu);
  return slots().bindingSet;
}

SwitchProfileHandler CurrentSwitchProfileHandler() {
  std::shared_lock lk(slots().profileMu);
  return slots().profile;
}

}  // namespace ombrel::engine
