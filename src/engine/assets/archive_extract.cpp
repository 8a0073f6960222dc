#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/errors/scope_exit.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/fs_errors.h"
#include "engine/assets/safe_path.h"
#include "base/files/write_all.h"

namespace ombrel::assets {
namespace fs = std::filesystem;
namespace {

constexpr size_t kBlock = 4096;

base::Error ArchiveErr(archive* a) {
  const char* msg = archive_error_string(a);
  return base::Error::Format("read archive: {}", msg ? msg : "unknown error");
}

base::Error WriteEntry(archive* a, const fs::path& path, mode_t perm) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return base::Error::Format("create {}: {}", path.parent_path().string(), ec.message());
  // Never through a link: an earlier entry cannot have made one, but the file may not follow.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm & 0777);
  if (fd < 0) return Errno("create", path);
  base::ScopeExit close_fd([&] {
    if (fd >= 0) ::close(fd);
  });
  char buf[kBlock];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return ArchiveErr(a);
    if (n == 0) break;
    if (int e = base::WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)))) return Errno("write", path, e);
  }
  // On disk before the swap makes the folder the installed one.
  if (::fsync(fd) != 0) return Errno("sync", path);
  const int f = fd;
  fd = -1;
  if (::close(f) != 0) return Errno("close", path);
  return {};
}

}  // namespace

base::Error extractArchive(const fs::path& file, const fs::path& dest, std::string_view archive_root) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Errno("open", file);
  base::ScopeExit close_fd([&] { ::close(fd); });
  TRY(CheckRegularFile(fd, file));
  char magic[3] = {};
  const bool bzip2 = ::pread(fd, magic, 3, 0) == 3 && std::memcmp(magic, "BZh", 3) == 0;

  std::string root;
  if (!archive_root.empty()) root = TRY(safeRelativePath(archive_root));

  archive* a = archive_read_new();
  if (!a) return base::Error::New("read archive: out of memory");
  base::ScopeExit free_archive([&] { archive_read_free(a); });
  if (bzip2) archive_read_support_filter_bzip2(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_fd(a, fd, kBlock) != ARCHIVE_OK) return ArchiveErr(a);

  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return ArchiveErr(a);
    const char* raw = archive_entry_pathname(e);
    std::string name = TRY(safeArchivePath(raw ? raw : ""));
    if (!root.empty()) {
      if (name == root || !name.starts_with(root + "/")) continue;
      name = name.substr(root.size() + 1);
    }
    const std::string rel = TRY(safeRelativePath(name));
    const fs::path target = dest / rel;
    const mode_t type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return base::Error::Format("create {}: {}", target.string(), ec.message());
      continue;
    }
    // Links, devices and the like are never created; a hard link reads as a regular file.
    if (type != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
    TRY(WriteEntry(a, target, archive_entry_perm(e)));
  }
  return {};
}

}  // namespace ombrel::assets
