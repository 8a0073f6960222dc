// How long the calling thread has waited, ready to run, for a CPU: the second field of its
// /proc schedstat, in ms since the thread began. The difference across a timed call tells the
// machine's load (other threads holding the CPUs) apart from the call's own work.
#pragma once

#include <fstream>

namespace ombrel::bench {

inline double RunqueueWaitMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  double onCpuNs = 0, waitNs = 0;
  if (!(in >> onCpuNs >> waitNs)) return 0;
  return waitNs / 1e6;
}

}  // namespace ombrel::bench
