// Reading a whole file into memory, with the failing call and the system's reason in the error
// ("open <path>: no such file or directory").
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace ombrel::base {

// A failed system call on a file, with its error number.
class FileSystemError final : public ErrorDetail {
 public:
  FileSystemError(std::string op, std::filesystem::path path, int code);
  std::string Message() const override;
  int code() const { return code_; }

 private:
  std::string op_;
  std::filesystem::path path_;
  int code_;
};

// The whole content of path (symbolic links followed). A folder or another file that cannot be
// read fails.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// True when err says that the file (or a folder on its path) does not exist.
bool IsFileMissing(const Error& err);

}  // namespace ombrel::base
