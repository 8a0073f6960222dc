#include "update/secure_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/random.h"
#include "base/sha256.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

bool IsKey(std::string_view key) {
  return key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

base::Result<sockaddr_un> Address(std::string_view name, std::string_view key, socklen_t* len) {
  if (!name.starts_with(kSecurePipeFamilyPrefix)) {
    return base::Failf("secure local pipe name is invalid");
  }
  if (!IsKey(key)) return base::Failf("secure local pipe key is invalid");
  if (name.find('\0') != std::string_view::npos) {
    return base::Failf("secure local pipe name contains a NUL character");
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string abstract =
      "ombrel-pipe-" + base::Sha256Hex(std::string(name) + '\n' + std::string(key));
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
  *len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
  return addr;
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

base::Result<SecurePipeServer> createSecureLocalNamedPipe(std::string_view name,
                                                          std::string_view key) {
  socklen_t len = 0;
  const sockaddr_un addr = TRY(Address(name, key, &len));
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Failf("{}", std::strerror(errno));
  // A name in use fails here: whoever made it first cannot wait for our peer.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      listen(fd.get(), 1) != 0) {
    return base::Failf("{}", std::strerror(errno));
  }
  SecurePipeServer out;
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
  pipe->connection = std::move(conn);
  auto pid = PeerPid(pipe->connection.get());
  if (!pid) return base::Fail(base::Wrap(pid.error(), "identify secure local pipe client"));
  if (*pid == 0) return base::Failf("secure local pipe client process is invalid");
  return *pid;
}

base::Result<SecurePipeClient> openSecureLocalNamedPipe(const base::Context& ctx,
                                                        std::string_view name, std::string_view key,
                                                        std::chrono::nanoseconds limit) {
  socklen_t len = 0;
  const sockaddr_un addr = TRY(Address(name, key, &len));
  if (limit < std::chrono::nanoseconds(1)) {
    return base::Failf("secure local pipe timeout is invalid");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return base::Failf("{}", std::strerror(errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      auto pid = PeerPid(fd.get());
      if (!pid) return base::Fail(base::Wrap(pid.error(), "identify secure local pipe server"));
      if (*pid == 0) return base::Failf("secure local pipe server process is invalid");
      return SecurePipeClient{std::move(fd), *pid};
    }
    const int err = errno;
    // No server yet, or one that already has its client.
    if (err != ECONNREFUSED && err != ENOENT && err != EAGAIN) {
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
