#include "base/files/read_at.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::base {

Result<std::string> ReadExactAt(int fd, uint64_t at, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Failf("{}", std::strerror(errno));
    if (r == 0) return Failf("unexpected EOF");
    got += size_t(r);
  }
  return out;
}

}  // namespace ombrel::base
