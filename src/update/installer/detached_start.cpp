#include "update/installer/detached_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::update {

base::Error startDetachedGrandchild(std::string_view what, const std::function<int()>& exec_in_grandchild) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::Error::Format("pipe: {}", std::strerror(errno));
  const pid_t first = ::fork();
  if (first < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return base::Error::Format("fork: {}", std::strerror(e));
  }
  if (first == 0) {
    ::close(report[0]);
    if (::setsid() < 0 || ::fork() != 0) ::_exit(0);
    const int e = exec_in_grandchild();
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The report pipe closes on a successful exec: nothing arrives.
  if (got == static_cast<ssize_t>(sizeof e)) return base::Error::Format("{}: {}", what, std::strerror(e));
  return base::Error();
}

}  // namespace ombrel::update
