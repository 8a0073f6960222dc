#include "base/formats/nesting_refusal.h"

#include <atomic>

namespace ombrel::base {
namespace {

std::atomic<uint64_t> refusals{0};

}  // namespace

Error RefusedNesting(Error err) {
  refusals.fetch_add(1, std::memory_order_relaxed);
  return err;
}

uint64_t NestingRefusals() { return refusals.load(std::memory_order_relaxed); }

}  // namespace ombrel::base
