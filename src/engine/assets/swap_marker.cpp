#include "engine/assets/swap_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files/atomic_file.h"
#include "engine/assets/fs_errors.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::assets {
namespace fs = std::filesystem;

namespace {

// The mark names the folder it was written into by its device and inode: a rename keeps both,
// while a copy of the folder (the user's backup of a model whose mark a kill left behind) or a
// mark made by hand or shipped inside an archive names another folder and is not acted on.
std::string MarkText(const struct stat& folder, std::string_view role) {
  return std::string(role) + " " + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "\n";
}

}  // namespace

base::Error MarkSwapFolder(const fs::path& dir, std::string_view role) {
  const fs::path mark = dir / kSwapMarkerName;
  const platform::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return Errno("open", dir);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return Errno("stat", dir);
  const std::string name(kSwapMarkerName);
  platform::UniqueFd fd(
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd.valid()) return Errno("mark", mark);
  struct stat fst {};
  if (::fstat(fd.get(), &fst) != 0) return Errno("stat", mark);
  if (!S_ISREG(fst.st_mode)) return base::Error::Format("{}: not a regular file", mark.string());
  if (int e = base::WriteAll(fd.get(), MarkText(st, role))) return Errno("write", mark, e);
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
  struct stat self {};
  if (::fstat(folder.get(), &self) != 0) return false;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64) return false;
  char buf[65];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  return std::string_view(buf, static_cast<size_t>(n)) == MarkText(self, role);
}

base::Error UnmarkSwapFolder(const fs::path& dir) {
  const fs::path mark = dir / kSwapMarkerName;
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return Errno("unmark", mark);
  return {};
}

}  // namespace ombrel::assets
