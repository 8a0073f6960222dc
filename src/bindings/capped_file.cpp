#include "bindings/capped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace ombrel::bindings {

base::Result<std::string> readCappedFile(const std::string& path, size_t limit) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Error::New(std::strerror(errno ? errno : EIO)));
  // In pieces, so a small file costs what it holds rather than the cap.
  std::string data;
  char buf[65536];
  while (data.size() <= limit) {
    const size_t want = std::min(sizeof buf, limit + 1 - data.size());
    in.read(buf, static_cast<std::streamsize>(want));
    if (in.bad()) return base::Fail(base::Error::New(std::strerror(errno ? errno : EIO)));
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (static_cast<size_t>(in.gcount()) < want) break;
  }
  return data;
}

base::Result<std::string> readSizeLimitedFile(const std::string& path, size_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(base::Wrap(base::Error::New(std::strerror(errno)), "stat file"));
  }
  if (st.st_size > static_cast<off_t>(limit)) {
    return base::Failf("file too large ({} bytes > {} max)", static_cast<int64_t>(st.st_size), limit);
  }
  std::string data = TRY_WRAP(readCappedFile(path, limit), "read file");
  // Grown since its size was read.
  if (data.size() > limit) return base::Failf("file too large ({} bytes > {} max)", data.size(), limit);
  return data;
}

}  // namespace ombrel::bindings
