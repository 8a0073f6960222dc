#include "engine/assets/swap_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files/atomic_file.h"
#include "engine/assets/fs_errors.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace ombrel::assets {
namespace fs = std::filesystem;

base::Error MarkSwapFolder(const fs::path& dir, std::string_view role) {
  const fs::path mark = dir / kSwapMarkerName;
  platform::UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return Errno("mark", mark);
  if (int e = platform::WriteAll(fd.get(), std::string(role) + "\n")) return Errno("write", mark, e);
  if (::fsync(fd.get()) != 0) return Errno("sync", mark);
  return base::SyncFolder(dir);
}

bool HasSwapMark(const fs::path& dir, std::string_view role) {
  const platform::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  const std::string name(kSwapMarkerName);
  const platform::UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64) return false;
  char buf[65];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return std::string_view(buf, static_cast<size_t>(n)) == std::string(role) + "\n";
}

base::Error UnmarkSwapFolder(const fs::path& dir) {
  const fs::path mark = dir / kSwapMarkerName;
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return Errno("unmark", mark);
  return {};
}

}  // namespace ombrel::assets
