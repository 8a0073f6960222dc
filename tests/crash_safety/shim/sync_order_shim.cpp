// Preloaded into a crash-safety child: records, in order, each file opened for writing, each
// write, flush and close of such a descriptor, each flush of a folder and each rename, one line
// per call in the file named by OMBREL_SYNC_LOG. The test replays the lines as a power cut
// would see them: only what was flushed survives.
//
// Lines: "open FD PATH", "dir FD PATH", "write FD", "sync FD", "close FD", "rename FROM\tTO".
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

int LogFd() {
  static const int fd = [] {
    const char* path = getenv("OMBREL_SYNC_LOG");
    if (!path) return -1;
    static auto real_open = Next<int (*)(const char*, int, ...)>("open");
    return real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

void Record(const std::string& line) {
  const int fd = LogFd();
  if (fd < 0) return;
  std::lock_guard lk(LogMutex());
  std::string text = line + "\n";
  static auto real_write = Next<ssize_t (*)(int, const void*, size_t)>("write");
  (void)real_write(fd, text.data(), text.size());
}

std::string Absolute(int dirfd, const char* path) {
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) return path;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    const ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
    if (n < 0) return path;
    base[n] = '\0';
  }
  return std::string(base) + "/" + path;
}

// A descriptor worth recording: opened for writing, or a folder (whose flush makes renames in
// it durable).
void Opened(int fd, int dirfd, const char* path, int flags) {
  if (fd < 0 || fd == LogFd()) return;
  const int access = flags & O_ACCMODE;
  if (access == O_WRONLY || access == O_RDWR) {
    Record("open " + std::to_string(fd) + " " + Absolute(dirfd, path));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    Record("dir " + std::to_string(fd) + " " + Absolute(dirfd, path));
  }
}

mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  const int fd = real(path, flags, mode);
  Opened(fd, AT_FDCWD, path, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  const int fd = real(path, flags, mode);
  Opened(fd, AT_FDCWD, path, flags);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  const int fd = real(dirfd, path, flags, mode);
  Opened(fd, dirfd, path, flags);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
  const int fd = real(dirfd, path, flags, mode);
  Opened(fd, dirfd, path, flags);
  return fd;
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t got = real(fd, buf, n);
  if (got > 0 && fd > 2 && fd != LogFd()) Record("write " + std::to_string(fd));
  return got;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t got = real(fd, buf, n, at);
  if (got > 0 && fd > 2) Record("write " + std::to_string(fd));
  return got;
}

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  const int rc = real(fd);
  if (rc == 0) Record("sync " + std::to_string(fd));
  return rc;
}

int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  if (rc == 0) Record("sync " + std::to_string(fd));
  return rc;
}

int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  if (fd > 2 && fd != LogFd()) Record("close " + std::to_string(fd));
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  const int rc = real(from, to);
  if (rc == 0) Record("rename " + Absolute(AT_FDCWD, from) + "\t" + Absolute(AT_FDCWD, to));
  return rc;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  static auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int rc = real(fromfd, from, tofd, to);
  if (rc == 0) Record("rename " + Absolute(fromfd, from) + "\t" + Absolute(tofd, to));
  return rc;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  static auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int rc = real(fromfd, from, tofd, to, flags);
  if (rc == 0) Record("rename " + Absolute(fromfd, from) + "\t" + Absolute(tofd, to));
  return rc;
}

}  // extern "C"
