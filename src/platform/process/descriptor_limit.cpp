#include "platform/process/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace ombrel::platform {

base::Result<uint64_t> RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return base::Failf("getrlimit: {}", std::strerror(errno));
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return base::Failf("setrlimit: {}", std::strerror(errno));
    limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace ombrel::platform
