// Work on one large block split into parts that run side by side: reading a file of tens of
// megabytes or deciphering it is bound by one core's speed, and its parts are independent.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"

namespace ombrel::base {

// Calls work(k) for every k in [0, parts) and returns once all of them have returned: each part
// on a thread of its own, the last on the calling thread. work must not throw: on a worker the
// barrier of `component` stops it.
template <typename Work>
void SideBySide(const std::string& component, size_t parts, Work&& work) {
  if (parts == 0) return;
  std::vector<std::jthread> workers;
  workers.reserve(parts - 1);
  for (size_t k = 0; k + 1 < parts; ++k) {
    workers.push_back(JThread(component, [&work, k] { work(k); }));
  }
  work(parts - 1);
}

}  // namespace ombrel::base
