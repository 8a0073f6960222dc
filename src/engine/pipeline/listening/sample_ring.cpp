#include "engine/pipeline/listening/sample_ring.h"

#include <algorithm>

namespace ombrel::engine {

preRollBuffer::preRollBuffer(size_t capacity) : buf(capacity < 1 ? 1 : capacity) {}

void preRollBuffer::Write(std::span<const int16_t> samples) {
  std::lock_guard lk(mu);
  const size_t cap = buf.size();
  // Only the last cap samples of a long chunk can survive; skip the rest without losing the
  // position they would have left the ring in.
  if (samples.size() > cap) {
    const size_t skipped = samples.size() - cap;
    idx = (idx + skipped) % cap;
    full = true;
    samples = samples.subspan(skipped);
  }
  for (int16_t s : samples) {
    buf[idx] = s;
    if (++idx == cap) {
      idx = 0;
      full = true;
    }
  }
}

std::vector<int16_t> preRollBuffer::Read() const {
  std::lock_guard lk(mu);
  const size_t count = full ? buf.size() : idx;
  std::vector<int16_t> out;
  if (count == 0) return out;
  out.reserve(count);
  if (full) {
    out.insert(out.end(), buf.begin() + static_cast<ptrdiff_t>(idx), buf.end());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(idx));
  } else {
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(idx));
  }
  return out;
}

std::vector<int16_t> preRollBuffer::ReadLatest(int64_t n) const {
  std::lock_guard lk(mu);
  const size_t cap = buf.size();
  const size_t valid = full ? cap : idx;
  std::vector<int16_t> out;
  if (n < 1 || valid == 0) return out;
  const size_t k = std::min(valid, static_cast<size_t>(n));
  const size_t start = (idx + cap - k) % cap;
  out.reserve(k);
  if (start + k <= cap) {
    out.insert(out.end(), buf.begin() + static_cast<ptrdiff_t>(start),
               buf.begin() + static_cast<ptrdiff_t>(start + k));
  } else {
    out.insert(out.end(), buf.begin() + static_cast<ptrdiff_t>(start), buf.end());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(k - (cap - start)));
  }
  return out;
}

void preRollBuffer::Reset() {
  std::lock_guard lk(mu);
  idx = 0;
  full = false;
}

size_t preRollBuffer::Size() const {
  std::lock_guard lk(mu);
  return full ? buf.size() : idx;
}

}  // namespace ombrel::engine
