// Handing the allocator's free memory back to the system after work that freed a lot of it.
//
// glibc keeps what a thread frees for its next allocations: after a speech model's session is
// made, a learned cache is replaced or a pipeline goes, tens of MiB stay resident as free
// chunks between live ones, and the next such work, which cannot fit in the holes, grows the
// process further. malloc_trim returns those pages, but it holds each arena's lock while it
// walks it (a few ms) and the pages it returns fault in again when reused, so it runs on a
// thread of its own once the work has been quiet for a while, never inside the work itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ombrel::base {

// Calls release once no request has come for `quiet`; requests in between coalesce.
class QuietReleaser {
 public:
  QuietReleaser(std::chrono::milliseconds quiet, std::function<void()> release);
  ~QuietReleaser();  // a release due is dropped; one under way is waited for
  QuietReleaser(const QuietReleaser&) = delete;
  QuietReleaser& operator=(const QuietReleaser&) = delete;

  void Request();
  uint64_t Releases();  // how many times release has run

 private:
  void run();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> release_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  uint64_t releases_ = 0;
  bool stop_ = false;
  std::thread thread_;  // started by the first request
};

// The process's releaser over malloc_trim, once the engine has been quiet for a second: the
// pages it returns fault in again at the next load, so a release between back-to-back
// activations made them up to 1.75 times slower.
inline constexpr std::chrono::milliseconds kFreeMemoryQuiet{1000};
void ReleaseFreeMemoryWhenQuiet();

}  // namespace ombrel::base
