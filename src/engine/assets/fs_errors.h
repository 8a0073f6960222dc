// The package's file-system errors, "<operation> <path>: <reason>", and its one existence test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/errors/error.h"

namespace ombrel::assets {

inline base::Error FsErr(std::string_view op, const std::filesystem::path& p, const std::error_code& ec) {
  return base::Error::Format("{} {}: {}", op, p.string(), ec.message());
}

inline base::Error Errno(std::string_view op, const std::filesystem::path& p, int code = errno) {
  return base::Error::Format("{} {}: {}", op, p.string(), std::strerror(code));
}

// A file of staging or of an install opened with O_NONBLOCK (a FIFO planted in its place then
// never blocks the open) must be a regular file: "open %s: not a regular file" otherwise. The
// flag is taken off again, so reads and writes block as usual.
inline base::Error CheckRegularFile(int fd, const std::filesystem::path& p) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno("stat", p);
  if (!S_ISREG(st.st_mode)) return base::Error::Format("open {}: not a regular file", p.string());
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return Errno("open", p);
  return {};
}

// Whether anything (a link included, never followed) is at p; a missing folder on the way is
// "no", any other failure to look an error.
inline base::Result<bool> EntryExists(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return std::unexpected(FsErr("stat", p, ec));
  }
  return std::filesystem::exists(st);
}

}  // namespace ombrel::assets
