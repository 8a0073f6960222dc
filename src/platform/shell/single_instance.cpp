#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "platform/process_age.h"
#include "platform/errno_error.h"
#include "platform/shell/second_launch_message.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

namespace {

constexpr auto kConnectWait = std::chrono::seconds(3);
constexpr int kPeerTimeoutMs = 2000;

base::Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) {
    return base::Failf("socket path too long: {}", p);
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Reads exactly n bytes, waiting at most kPeerTimeoutMs for each part.
bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPeerTimeoutMs) <= 0) return false;
    ssize_t got = ::read(fd, out, n);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The socket the lock's holder named in the lock file, once it has: a socket of this user.
base::Result<std::filesystem::path> HolderSocket(int lock_fd) {
  char buf[sizeof(sockaddr_un{}.sun_path)];
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf, 0);
  if (n <= 0) return base::Failf("the running copy has not named its socket yet");
  const std::filesystem::path path(std::string(buf, static_cast<size_t>(n)));
  struct stat st {};
  if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Failf("the running copy's socket {} is not this user's", path.string());
  }
  return path;
}

base::Error HandOver(int lock_fd, const std::vector<std::string>& args) {
  std::string cwd;
  std::error_code ec;
  cwd = std::filesystem::current_path(ec).string();
  std::string frame = EncodeSecondLaunchMessage(args, cwd);
  auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  for (;;) {
    base::Error failed;
    if (auto socket_path = HolderSocket(lock_fd); !socket_path) {
      failed = socket_path.error();
    } else {
      auto addr = SocketAddress(*socket_path);
      if (!addr) return addr.error();
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd) return ErrnoError("socket", errno);
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
        if (!WriteFull(fd.get(), frame.data(), frame.size())) {
          return base::Error::New("hand arguments to the running copy: write failed");
        }
        char ack = 0;
        if (!ReadFull(fd.get(), &ack, 1) || ack != 1) {
          return base::Error::New("hand arguments to the running copy: no answer");
        }
        return {};
      }
      failed = ErrnoError("connect to the running copy", errno);
    }
    // The first launch holds the lock but may not be listening yet.
    if (std::chrono::steady_clock::now() >= deadline) return failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A name for the socket of the copy of one configuration folder (FNV-1a of its path).
std::string SocketName(const std::string& id, const std::filesystem::path& lock_dir) {
  uint32_t h = 2166136261u;
  for (unsigned char c : lock_dir.lexically_normal().string()) h = (h ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return id + "-" + hex + ".sock";
}

std::filesystem::path LockPath(const std::filesystem::path& lock_dir, const std::string& id) {
  return lock_dir / (id + ".lock");
}

}  // namespace

UniqueFd OpenSingleInstanceLock(const std::filesystem::path& lock_dir, const std::string& id) {
  std::error_code ec;
  if (std::filesystem::create_directories(lock_dir, ec)) {
    std::filesystem::permissions(lock_dir, std::filesystem::perms::owner_all, ec);
  }
  return UniqueFd(::open(LockPath(lock_dir, id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

bool LaunchHandingOver(int64_t pid, const std::filesystem::path& lock_dir, const std::string& id,
                       const std::string& proc_root) {
  struct stat st {};
  if (::stat(LockPath(lock_dir, id).c_str(), &st) != 0) return false;
  return ProcessHasFileOpen(pid, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), proc_root);
}

class SingleInstance::Impl {
 public:
  Impl(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path,
       SecondInstanceHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = base::Thread("SingleInstance", [this] { Listen(); });
  }
  ~Impl() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::unlink(socket_path_.c_str());
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void Listen() {
    while (!stop_) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200);
      if (n < 0 && errno != EINTR) return;
      if (stop_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer) Serve(peer.get());
    }
  }

  void Serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      base::Logf("[SingleInstance] refused a second launch of another user");
      return;
    }
    char header[4];
    if (!ReadFull(fd, header, 4)) return;
    uint32_t size = SecondLaunchFrameSize(header);
    if (size > kMaxSecondLaunchMessage) {
      base::Logf("[SingleInstance] refused a second launch: message of {} bytes", size);
      return;
    }
    std::string body(size, '\0');
    if (!ReadFull(fd, body.data(), size)) return;
    auto message = DecodeSecondLaunchMessage(body);
    if (!message) {
      base::Logf("[SingleInstance] refused a second launch: {}", message.error().Message());
      return;
    }
    char ack = 1;
    WriteFull(fd, &ack, 1);
    if (handler_) handler_(message->args, message->working_dir);
  }

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  SecondInstanceHandler handler_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

base::Result<SingleInstanceResult> AcquireSingleInstance(const std::filesystem::path& lock_dir,
                                                         const std::filesystem::path& socket_dir,
                                                         const std::string& id,
                                                         const std::vector<std::string>& args,
                                                         SecondInstanceHandler onSecond,
                                                         UniqueFd lock) {
  std::filesystem::path lock_path = LockPath(lock_dir, id);
  std::filesystem::path socket_path = socket_dir / SocketName(id, lock_dir);
  if (!lock) lock.Reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return base::Fail(ErrnoError("open " + lock_path.string(), errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return base::Fail(ErrnoError("lock " + lock_path.string(), errno));
    base::Error err = HandOver(lock.get(), args);
    // Open until this launch ends (the descriptor closes on exec and exit): the running copy
    // knows it by that for a launch handing over, however long the rest of its ending takes.
    (void)lock.Release();
    if (err) return base::Fail(err);
    return SingleInstanceResult{};
  }
  // We hold the lock, so any socket file left is a dead copy's.
  ::unlink(socket_path.c_str());
  auto addr = TRY(SocketAddress(socket_path));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return base::Fail(ErrnoError("socket", errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return base::Fail(ErrnoError("bind " + socket_path.string(), errno));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 8) != 0) return base::Fail(ErrnoError("listen", errno));
  // A later launch, of whatever runtime folder, reads where to hand its arguments.
  const std::string& named = socket_path.native();
  if (::ftruncate(lock.get(), 0) != 0 ||
      ::pwrite(lock.get(), named.data(), named.size(), 0) != static_cast<ssize_t>(named.size())) {
    return base::Fail(ErrnoError("write " + lock_path.string(), errno));
  }
  auto impl = std::make_unique<SingleInstance::Impl>(std::move(lock), std::move(listener),
                                                     socket_path, std::move(onSecond));
  return SingleInstanceResult{std::make_unique<SingleInstance>(std::move(impl))};
}

}  // namespace ombrel::platform
