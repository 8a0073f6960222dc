// The one reader of files that a user named or another program wrote: only a regular file is
// read (a FIFO, a device or a folder in its place fails at once instead of blocking or never
// ending), its size is checked on the opened descriptor, and never more than a given number of
// bytes is read, so a file that grows while it is read cannot exhaust memory either.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::base {

// A failed system call on a file, with its error number.
class FileSystemError final : public ErrorDetail {
 public:
  FileSystemError(std::string op, std::filesystem::path path, int code);
  std::string Message() const override;
  int code() const { return code_; }
  // The failed call: "open", "stat" or "read".
  const std::string& op() const { return op_; }
  // The system's reason alone, as strerror gives it ("No such file or directory").
  std::string Reason() const;

 private:
  std::string op_;
  std::filesystem::path path_;
  int code_;
};

// "file too large (%d bytes > %d max)": the size seen (at least max + 1 for a file that grew
// while it was read) and the limit.
class FileTooLargeError final : public ErrorDetail {
 public:
  FileTooLargeError(uint64_t size, uint64_t max) : size_(size), max_(max) {}
  std::string Message() const override;
  uint64_t size() const { return size_; }
  uint64_t max() const { return max_; }

 private:
  uint64_t size_;
  uint64_t max_;
};

// "not a regular file".
const Error& ErrNotRegularFile();
// "file is on a pseudo file system": /proc, /sys and their kind, whose files claim a size of 0
// and can hold the process's secrets.
const Error& ErrPseudoFileSystem();
// "file is a protected file": the file is (a hard link to) one of UserFileOptions::refused, or
// lies in one of its refused_folders.
const Error& ErrProtectedFile();

// A file's identity, the same for every hard link to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identities of the regular files under folder (its sub-folders included, links not
// followed); none for a folder that cannot be read.
std::vector<FileIdentity> RegularFileIdentitiesUnder(const std::filesystem::path& folder);

inline constexpr uint64_t kNoFileSizeLimit = std::numeric_limits<uint64_t>::max();
// The bound of the program's own stored files (settings, profiles and their kind): far above
// any real one, and the same as the largest reply the gateway may send.
inline constexpr uint64_t kStoredFileLimit = 16u << 20;

struct UserFileOptions {
  // When false, a symbolic link in the last place of the path fails ("too many levels of
  // symbolic links") instead of being followed.
  bool follow_links = true;
  // Refuses files of /proc, /sys and the like (ErrPseudoFileSystem).
  bool refuse_pseudo_file_systems = false;
  // Files never read, by identity, so that no hard link or other name reaches them.
  std::vector<FileIdentity> refused;
  // Folders whose files are never read, wherever the path given leads: the opened file's own
  // location is compared, so no symbolic link or renamed folder hides one.
  std::vector<std::filesystem::path> refused_folders;
};

// The opened descriptor of a regular file of at most max_bytes after the same checks, for a
// reader that streams (the caller closes it). Blocking reads once open.
Result<int> OpenUserFile(const std::filesystem::path& path, uint64_t max_bytes,
                         const UserFileOptions& opts = {});

// The rest of a descriptor that OpenUserFile gave for path, at most max_bytes in all, for a
// caller that also needs the descriptor itself (its mode, say); the caller still closes it.
Result<std::string> ReadOpenedUserFile(int fd, const std::filesystem::path& path,
                                       uint64_t max_bytes);

// The whole content of a regular file of at most max_bytes. Errors: FileSystemError for the
// failed call ("open <path>: no such file or directory"), ErrNotRegularFile, FileTooLargeError,
// and the refusals of the options.
Result<std::string> ReadUserFile(const std::filesystem::path& path, uint64_t max_bytes,
                                 const UserFileOptions& opts = {});

// The same checks, the content handed to each piece by piece (at most 64 KiB at a time) instead
// of held whole; an error returned by each stops the read and is returned. A file that proves
// longer than max_bytes while it is read (one that grew, or a pseudo file of /proc or /sys, whose
// size reads 0) has its first max_bytes handed over before FileTooLargeError is returned.
Error ReadUserFileChunks(const std::filesystem::path& path, uint64_t max_bytes,
                         const std::function<Error(std::string_view chunk)>& each,
                         const UserFileOptions& opts = {});

// "file changed size while it was read".
const Error& ErrFileChangedWhileRead();

// The whole of a descriptor that OpenUserFile gave for path, `size` bytes by its fstat, read in
// `parts` contiguous parts side by side (with pread, the descriptor's offset untouched), each
// part's pages faulted in by its own thread: for a file of tens of megabytes, whose fresh
// buffer costs more to fault in than to fill from the page cache. Errors: FileSystemError
// "read", and ErrFileChangedWhileRead when the file ends before size or goes on past it.
Result<std::string> ReadOpenedFileInParts(int fd, const std::filesystem::path& path, size_t size,
                                          size_t parts);

// True when err says that the file (or a folder on its path) does not exist.
bool IsFileMissing(const Error& err);

}  // namespace ombrel::base
