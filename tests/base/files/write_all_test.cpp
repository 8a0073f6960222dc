#include "base/files/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace ombrel::base {
namespace {

// A pipe takes 64 KiB at a time, so a larger buffer arrives only if every partial write goes on.
TEST(WriteAll, WholeBufferThroughAPipeAndTheErrnoOfAFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string sent(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(WriteAll(fds[1], sent), 0);
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(WriteAll(fds[0], "x"), EBADF);  // the read end
  ::close(fds[0]);
}

}  // namespace
}  // namespace ombrel::base
