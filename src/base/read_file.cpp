#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::base {

FileSystemError::FileSystemError(std::string op, std::filesystem::path path, int code)
    : op_(std::move(op)), path_(std::move(path)), code_(code) {}

std::string FileSystemError::Message() const {
  const char* desc = strerrordesc_np(code_);
  std::string reason = desc ? desc : fmt::format("errno {}", code_);
  // Reasons read as the rest of a sentence: "open x: no such file or directory".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return fmt::format("{} {}: {}", op_, path_.string(), reason);
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  auto fail = [&](const char* op) {
    return Fail(Error(std::make_shared<FileSystemError>(op, path, errno)));
  };
  // Non-blocking so that a FIFO in the file's place cannot hang the reader.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("open");
  struct stat st;
  if (fstat(fd, &st) != 0) {
    auto err = fail("stat");
    close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return fail("read");
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = fail("read");
      close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

bool IsFileMissing(const Error& err) {
  const auto* e = As<FileSystemError>(err);
  return e && e->code() == ENOENT;
}

}  // namespace ombrel::base
