// Files of a user's Piper voice, read only as plain regular files of bounded size (never a
// link, folder, device or pipe, and refused when they change while they are read), and the
// files of an import, written once and flushed to stable storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors/error.h"

namespace ombrel::tts {

// An opened regular file; the caller closes it with Close to learn whether that failed.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, int64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  ~RegularFile();

  int fd() const { return fd_; }
  int64_t size() const { return size_; }  // as found when it was opened
  base::Error Close();

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

// "inspect %s: %w", "%s must be a non-empty regular file no larger than %d bytes",
// "open %s: %w", "inspect open %s: %w", "%s changed while it was opened"; label names the file.
base::Result<RegularFile> openRegularFile(const std::filesystem::path& path, int64_t max_bytes,
                                          std::string_view label);

// The whole content; also "read %s: %w", "close %s: %w" and "%s changed while it was read".
base::Result<std::string> readBoundedRegularFile(const std::filesystem::path& path,
                                                 int64_t max_bytes, std::string_view label);

// A new file (mode 0600) holding exactly bytes, flushed: "create Piper import file: %w",
// "write Piper import file: %w", "sync Piper import file: %w", "close Piper import file: %w".
base::Error writeExclusiveSynced(const std::filesystem::path& path, std::string_view bytes);

// The system's reason for a failed call (an errno value or an error code), as an error.
base::Error SystemError(int code);
inline base::Error SystemError(const std::error_code& ec) { return SystemError(ec.value()); }

}  // namespace ombrel::tts
