#include "bindings/capped_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ombrel::bindings {

base::Result<std::string> readCappedFile(const std::string& path, size_t limit) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Error::New(std::strerror(errno ? errno : EIO)));
  std::string data(limit + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return base::Fail(base::Error::New(std::strerror(errno ? errno : EIO)));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace ombrel::bindings
