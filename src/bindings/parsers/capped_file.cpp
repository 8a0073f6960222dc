#include "bindings/parsers/capped_file.h"

#include "base/files/read_file.h"

namespace ombrel::bindings {

base::Error plainReadError(base::Error err) {
  if (const auto* fs = base::As<base::FileSystemError>(err)) return base::Error::New(fs->Reason());
  return err;
}

base::Result<std::string> readCappedFile(const std::string& path, size_t limit) {
  auto data = base::ReadUserFile(path, limit);
  if (!data) return base::Fail(plainReadError(data.error()));
  return data;
}

base::Result<std::string> readSizeLimitedFile(const std::string& path, size_t limit) {
  auto data = base::ReadUserFile(path, limit);
  if (data) return data;
  const base::Error& err = data.error();
  if (base::As<base::FileTooLargeError>(err)) return base::Fail(err);
  const auto* fs = base::As<base::FileSystemError>(err);
  // What stat accepts but cannot be read as a file (a folder, a FIFO, a device) fails the read.
  const bool reading = (fs && fs->op() == "read") || base::Is(err, base::ErrNotRegularFile());
  return base::Fail(base::Wrap(plainReadError(err), reading ? "read file" : "stat file"));
}

}  // namespace ombrel::bindings
