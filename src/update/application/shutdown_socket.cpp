#include "update/application/shutdown_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_error.h"
#include "platform/folders/runtime_dir.h"
#include "platform/unix_socket.h"
#include "update/durable/operation_lock.h"

namespace ombrel::update {
namespace {

using platform::UniqueFd;

base::Result<sockaddr_un> AddressOf(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return base::Failf("shutdown socket path too long: {}", p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

}  // namespace

std::filesystem::path applicationShutdownSocketPath(std::string_view app_path, const platform::EnvLookup& env) {
  // The lock name ends in the hash of the path and scope; the folder is the user's already.
  const std::string name = updateOperationLockName(app_path, "shutdown");
  return platform::RuntimeDirPath(env, ::geteuid()) / ("shutdown-" + name.substr(name.rfind('.') + 1) + ".sock");
}

ShutdownSocketFile::ShutdownSocketFile(UniqueFd fd, std::filesystem::path path, dev_t dev, ino_t ino)
    : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

ShutdownSocketFile::~ShutdownSocketFile() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

base::Result<std::unique_ptr<ShutdownSocketFile>> ShutdownSocketFile::Listen(std::string_view app_path,
                                                                             const platform::EnvLookup& env) {
  TRY_WRAP(platform::PrivateRuntimeDir(env), "shutdown socket folder");
  const std::filesystem::path path = applicationShutdownSocketPath(app_path, env);
  const sockaddr_un addr = TRY(AddressOf(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::Fail(platform::ErrnoError("create shutdown socket", errno));
  int rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EADDRINUSE) {
    // Only a file no one listens on any more is replaced.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct stat st {};
    if (probe && platform::ConnectUnixSocket(probe.get(), addr) == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(path.c_str()) == 0) {
      rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
      errno = EADDRINUSE;
    }
  }
  if (rc != 0) return base::Fail(platform::ErrnoError("bind shutdown socket", errno));
  ::chmod(path.c_str(), 0600);  // the folder keeps others out already
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || ::lstat(path.c_str(), &st) != 0) {
    return base::Fail(platform::ErrnoError("stat shutdown socket", errno));
  }
  auto file = std::unique_ptr<ShutdownSocketFile>(new ShutdownSocketFile(std::move(fd), path, st.st_dev, st.st_ino));
  if (::listen(file->fd(), 4) != 0) return base::Fail(platform::ErrnoError("listen on shutdown socket", errno));
  return file;
}

base::Result<UniqueFd> connectApplicationShutdownSocket(std::string_view app_path, const platform::EnvLookup& env) {
  const sockaddr_un addr = TRY(AddressOf(applicationShutdownSocketPath(app_path, env)));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Fail(platform::ErrnoError("create shutdown socket", errno));
  const int err = platform::ConnectUnixSocket(fd.get(), addr);
  if (err == 0) return fd;
  if (err == ECONNREFUSED || err == ENOENT || err == ENOTDIR) return UniqueFd();
  return base::Fail(platform::ErrnoError("connect", err));
}

}  // namespace ombrel::update
