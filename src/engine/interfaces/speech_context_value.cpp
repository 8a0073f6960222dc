#include "engine/interfaces/speech_context_value.h"

#include <mutex>
#include <vector>

namespace ombrel::engine {
namespace {

struct entry {
  std::weak_ptr<base::detail::ContextState> ctx;
  const base::detail::ContextState* identity = nullptr;
  const void* key = nullptr;
  std::weak_ptr<void> value;
};

std::mutex& registryMu() {
  static std::mutex mu;
  return mu;
}

std::vector<entry>& registry() {
  static std::vector<entry> entries;
  return entries;
}

void pruneLocked(std::vector<entry>& entries) {
  std::erase_if(entries, [](const entry& e) { return e.ctx.expired() || e.value.expired(); });
}

}  // namespace

void AttachContextValue(const base::Context& ctx, const void* key, std::weak_ptr<void> value) {
  const auto& state = ctx.state();
  if (!state) return;
  std::lock_guard lk(registryMu());
  auto& entries = registry();
  pruneLocked(entries);
  entries.push_back(entry{state, state.get(), key, std::move(value)});
}

std::shared_ptr<void> ContextValue(const base::Context& ctx, const void* key) {
  const auto& state = ctx.state();
  if (!state) return nullptr;
  std::lock_guard lk(registryMu());
  for (auto it = registry().rbegin(); it != registry().rend(); ++it) {
    if (it->identity != state.get() || it->key != key) continue;
    // A live state at the same address is this context: the old one's entry has expired.
    if (it->ctx.lock() != state) continue;
    if (auto v = it->value.lock()) return v;
  }
  return nullptr;
}

}  // namespace ombrel::engine
