#include "platform/process/low_priority_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace ombrel::platform {

void RunAtLowestPriority(const std::function<void()>& work) {
  std::exception_ptr thrown;
  std::thread t([&] {
    // PRIO_PROCESS with a thread ID sets that one thread's nice value on Linux.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestPriorityNice);
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  t.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace ombrel::platform
