#include "update/roles/channel/secure_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/crypto/random.h"
#include "base/crypto/sha256.h"
#include "platform/folders/runtime_dir.h"
#include "platform/unix_socket.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

bool IsKey(std::string_view key) {
  return key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The pipe's file name in its folder.
base::Result<std::string> FileName(std::string_view name, std::string_view key) {
  if (!name.starts_with(kSecurePipeFamilyPrefix)) {
    return base::Failf("secure local pipe name is invalid");
  }
  if (!IsKey(key)) return base::Failf("secure local pipe key is invalid");
  if (name.find('\0') != std::string_view::npos) {
    return base::Failf("secure local pipe name contains a NUL character");
  }
  return "pipe-" + base::Sha256Hex(std::string(name) + '\n' + std::string(key)) + ".sock";
}

// The file reached through the open folder itself, so that the path is walked once, and short
// whatever the folder's own path.
sockaddr_un AddressIn(int dir, const std::string& file) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + file;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  return addr;
}

// This thread's file-system identity is the folder's user while it lives. Only root changes
// it; any other process is its folder's user or is refused by the folder's check.
class AsFolderUser {
 public:
  explicit AsFolderUser(const SecurePipeFolder& f) {
    if (::geteuid() != 0 || f.uid == 0) return;
    gid_was_ = ::setfsgid(f.gid);
    uid_was_ = ::setfsuid(f.uid);
    switched_ = true;
    // An invalid id changes nothing and answers the current one.
    ok_ = ::setfsuid(uid_t(-1)) == int(f.uid) && ::setfsgid(gid_t(-1)) == int(f.gid);
  }
  ~AsFolderUser() {
    if (!switched_) return;
    ::setfsuid(uid_t(uid_was_));
    ::setfsgid(gid_t(gid_was_));
  }
  AsFolderUser(const AsFolderUser&) = delete;
  AsFolderUser& operator=(const AsFolderUser&) = delete;
  Error Check() const { return ok_ ? Error() : Error::New("take the secure local pipe folder user's identity"); }

 private:
  bool switched_ = false, ok_ = true;
  int uid_was_ = 0, gid_was_ = 0;
};

// The folder, open, once it is a real folder of its user with no access for anyone else; made
// first (0700) when create is set. *missing tells a folder that does not exist.
base::Result<UniqueFd> OpenFolder(const SecurePipeFolder& f, bool create, bool* missing = nullptr) {
  if (f.dir.empty() || !f.dir.is_absolute()) return base::Failf("secure local pipe folder is invalid");
  // The user's own fallback folder (the cache folder's, when the shared temporary one is taken)
  // may lie below folders not made yet; made as the folder's user.
  std::error_code ec;
  if (create) std::filesystem::create_directories(f.dir.parent_path(), ec);
  if (create && ::mkdir(f.dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Failf("create secure local pipe folder {}: {}", f.dir.string(), std::strerror(errno));
  }
  UniqueFd dir(::open(f.dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return base::Failf("open secure local pipe folder {}: {}", f.dir.string(), std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != f.uid || (st.st_mode & 077) != 0) {
    return base::Failf("secure local pipe folder {} is not the user's private folder", f.dir.string());
  }
  return dir;
}

base::Result<uint32_t> PeerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return base::Failf("{}", std::strerror(errno));
  }
  return uint32_t(cred.pid);
}

// Waits for fd to become readable in short slices so the context and the time limit are
// honoured: 1 readable, 0 the limit passed, -1 the context is done.
int WaitReadable(const base::Context& ctx, int fd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (ctx.IsDone()) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, int(std::min<int64_t>(left, 10)));
    if (rc > 0) return 1;
  }
}

}  // namespace

base::Result<std::string> newRandom256BitToken() { return base::RandomHex(32); }

base::Result<std::string> newSecurePipeKey() { return base::RandomHex(16); }

SecurePipeFolder UserSecurePipeFolder(uid_t uid, gid_t gid, const platform::EnvLookup& env) {
  return {platform::RuntimeDirPath(env, uid), uid, gid};
}

SecurePipeFolder OwnSecurePipeFolder() { return UserSecurePipeFolder(::geteuid(), ::getegid(), platform::ProcessEnv); }

SecurePipeFile::SecurePipeFile(SecurePipeFolder folder, UniqueFd dir, std::string name, dev_t dev, ino_t ino)
    : folder_(std::move(folder)), dir_(std::move(dir)), name_(std::move(name)), dev_(dev), ino_(ino) {}

SecurePipeFile& SecurePipeFile::operator=(SecurePipeFile&& other) noexcept {
  if (this == &other) return *this;
  Remove();
  folder_ = std::move(other.folder_);
  dir_ = std::move(other.dir_);
  name_ = std::exchange(other.name_, {});
  dev_ = other.dev_;
  ino_ = other.ino_;
  return *this;
}

void SecurePipeFile::Remove() {
  if (name_.empty()) return;
  const AsFolderUser as(folder_);
  struct stat st {};
  if (!as.Check() && ::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
      st.st_ino == ino_) {
    ::unlinkat(dir_.get(), name_.c_str(), 0);
  }
  name_.clear();
  dir_.Reset();
}

base::Result<SecurePipeServer> createSecureLocalNamedPipe(std::string_view name, std::string_view key,
                                                          const SecurePipeFolder& folder) {
  const std::string file = TRY(FileName(name, key));
  const AsFolderUser as(folder);
  TRY(as.Check());
  UniqueFd dir = TRY(OpenFolder(folder, true));
  const sockaddr_un addr = AddressIn(dir.get(), file);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Failf("{}", std::strerror(errno));
  int rc = bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  struct stat st {};
  if (rc != 0 && errno == EADDRINUSE) {
    // A name in use stays: whoever made it first cannot wait for our peer. Only the file of a
    // server that has ended is replaced.
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe && platform::ConnectUnixSocket(probe.get(), addr) == ECONNREFUSED &&
        ::fstatat(dir.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == folder.uid && ::unlinkat(dir.get(), file.c_str(), 0) == 0) {
      rc = bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
      errno = EADDRINUSE;
    }
  }
  if (rc != 0) return base::Failf("{}", std::strerror(errno));
  if (::fstatat(dir.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return base::Failf("{}", std::strerror(errno));
  SecurePipeServer out;
  out.file = SecurePipeFile(folder, std::move(dir), file, st.st_dev, st.st_ino);
  if (listen(fd.get(), 1) != 0) return base::Failf("{}", std::strerror(errno));
  out.listener = std::move(fd);
  return out;
}

base::Result<uint32_t> connectSecureLocalNamedPipe(const base::Context& ctx, SecurePipeServer* pipe,
                                                   std::chrono::nanoseconds limit) {
  if (pipe == nullptr || !pipe->listener) return base::Failf("secure local pipe is required");
  if (limit <= std::chrono::nanoseconds::zero()) {
    return base::Failf("secure local pipe timeout is invalid");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int ready = WaitReadable(ctx, pipe->listener.get(), deadline);
  if (ready <= 0) {
    pipe->Close();
    if (ready < 0) return base::Fail(ctx.Err());
    return base::Failf("secure local pipe client did not connect");
  }
  UniqueFd conn(accept4(pipe->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return base::Failf("{}", std::strerror(errno));
  // One client in the pipe's life: nobody else may connect after it.
  pipe->listener.Reset();
  pipe->file.Remove();
  pipe->connection = std::move(conn);
  auto pid = PeerPid(pipe->connection.get());
  if (!pid) return base::Fail(base::Wrap(pid.error(), "identify secure local pipe client"));
  if (*pid == 0) return base::Failf("secure local pipe client process is invalid");
  return *pid;
}

base::Result<SecurePipeClient> openSecureLocalNamedPipe(const base::Context& ctx,
                                                        std::string_view name, std::string_view key,
                                                        std::chrono::nanoseconds limit,
                                                        const SecurePipeFolder& folder) {
  const std::string file = TRY(FileName(name, key));
  if (limit < std::chrono::nanoseconds(1)) {
    return base::Failf("secure local pipe timeout is invalid");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int err = 0;
    {
      const AsFolderUser as(folder);
      TRY(as.Check());
      bool missing = false;
      auto dir = OpenFolder(folder, false, &missing);
      if (!dir && !missing) return base::Fail(dir.error());
      if (dir) {
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return base::Failf("{}", std::strerror(errno));
        err = platform::ConnectUnixSocket(fd.get(), AddressIn(dir->get(), file));
        if (err == 0) {
          auto pid = PeerPid(fd.get());
          if (!pid) return base::Fail(base::Wrap(pid.error(), "identify secure local pipe server"));
          if (*pid == 0) return base::Failf("secure local pipe server process is invalid");
          return SecurePipeClient{std::move(fd), *pid};
        }
      }
    }
    // No server yet, or one that already has its client.
    if (err != 0 && err != ECONNREFUSED && err != ENOENT && err != EAGAIN) {
      return base::Failf("{}", std::strerror(err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Failf("secure local pipe was unavailable");
    }
    if (ctx.WaitFor(kSecurePipeRetryInterval)) return base::Fail(ctx.Err());
  }
}

base::Result<UniqueFd> shareSecretWithChild(std::string_view secret) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Failf("create secret pipe: {}", std::strerror(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Far below the pipe's capacity: the write never waits for the reader.
  if (secret.size() > 4096) return base::Failf("secret is too large to share");
  if (write(write_end.get(), secret.data(), secret.size()) != ssize_t(secret.size())) {
    return base::Failf("write secret pipe: {}", std::strerror(errno));
  }
  return read_end;
}

base::Result<std::string> readInheritedSecret(int fd, size_t max) {
  UniqueFd owned(fd);
  std::string out;
  char buf[256];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Failf("read inherited secret: {}", std::strerror(errno));
    if (n == 0) return out;
    out.append(buf, size_t(n));
    if (out.size() > max) return base::Failf("inherited secret is too large");
  }
}

}  // namespace ombrel::update
