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
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "platform/proc/process_age.h"
#include "platform/errno_error.h"
#include "platform/shell/second_launch_message.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

namespace {

// A copy that holds the lock but has not named its socket or listens not yet.
constexpr auto kConnectWait = std::chrono::seconds(3);
// A copy that is ending: its lock goes when it has, and the waiting launch runs in its place.
constexpr auto kEndingWait = std::chrono::seconds(20);
// What an ending copy leaves in the lock file in place of its socket.
constexpr std::string_view kEndingMark = "ending";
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
// ending is set when the holder is ending and takes no launch.
base::Result<std::filesystem::path> HolderSocket(int lock_fd, bool& ending) {
  char buf[sizeof(sockaddr_un{}.sun_path)];
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf, 0);
  if (n <= 0) return base::Failf("the running copy has not named its socket yet");
  const std::string named(buf, static_cast<size_t>(n));
  ending = named == kEndingMark;
  if (ending) {
    return base::Failf("the running copy is ending and has not ended within {} s; try again once it has",
                       std::chrono::seconds(kEndingWait).count());
  }
  const std::filesystem::path path(named);
  struct stat st {};
  if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Failf("the running copy's socket {} is not this user's", path.string());
  }
  return path;
}

// Sends the frame to the socket; true once the copy there said it took it.
base::Result<bool> Send(const std::filesystem::path& socket_path, const std::string& frame,
                        base::Error& failed) {
  auto addr = TRY(SocketAddress(socket_path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Fail(ErrnoError("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    failed = ErrnoError("connect to the running copy", errno);
    return false;
  }
  char ack = 0;
  if (!WriteFull(fd.get(), frame.data(), frame.size())) {
    failed = base::Error::New("hand arguments to the running copy: write failed");
  } else if (!ReadFull(fd.get(), &ack, 1) || ack != 1) {
    failed = base::Error::New("hand arguments to the running copy: no answer");
  }
  return ack == 1;
}

// Hands the arguments to the copy holding the lock: true once it took them, false once the lock
// is this launch's after all. A copy that is ending takes no launch: this one waits for its
// lock instead and runs in its place, as it does for a copy that died.
base::Result<bool> HandOverOrTake(int lock_fd, const std::vector<std::string>& args) {
  std::error_code ec;
  const std::string frame = EncodeSecondLaunchMessage(args, std::filesystem::current_path(ec).string());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return false;
    if (errno != EWOULDBLOCK && errno != EINTR) return base::Fail(ErrnoError("lock", errno));
    base::Error failed;
    bool ending = false;
    if (auto socket_path = HolderSocket(lock_fd, ending); !socket_path) {
      failed = socket_path.error();
    } else if (TRY(Send(*socket_path, frame, failed))) {
      return true;
    }
    if (std::chrono::steady_clock::now() - start >= (ending ? kEndingWait : kConnectWait)) {
      return base::Fail(failed);
    }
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

namespace {

// Every lock this process holds, for EndHandOversForExit.
std::mutex g_held_mu;
std::vector<SingleInstance::Impl*> g_held;  // guarded by g_held_mu

}  // namespace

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
    std::lock_guard lk(g_held_mu);
    g_held.push_back(this);
  }
  ~Impl() {
    {
      std::lock_guard lk(g_held_mu);
      std::erase(g_held, this);
    }
    stop_ = true;
    Wake();
    thread_.join();
    ::unlink(socket_path_.c_str());
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  void EndHandOvers() {
    std::lock_guard lk(mu_);
    if (ending_) return;
    ending_ = true;
    // First the mark, then the socket goes: a launch whose hand-over is not taken reads it and
    // waits for the lock.
    if (!paused_) Name(kEndingMark);
    ::unlink(socket_path_.c_str());
    Wake();
  }

  void PauseHandOvers() {
    std::lock_guard lk(mu_);
    if (ending_ || paused_) return;
    paused_ = true;
    Name(kEndingMark);
  }

  void ResumeHandOvers() {
    std::lock_guard lk(mu_);
    if (ending_ || !paused_) return;
    paused_ = false;
    Name(socket_path_.native());
  }

 private:
  // What the lock file tells a later launch: the socket, or that it is to wait for the lock.
  void Name(std::string_view named) {
    if (::ftruncate(lock_.get(), 0) != 0 ||
        ::pwrite(lock_.get(), named.data(), named.size(), 0) != static_cast<ssize_t>(named.size())) {
      base::Logf("[SingleInstance] could not write the lock file: {}", std::strerror(errno));
    }
  }

  void Wake() {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  }

  void Listen() {
    while (!stop_ && !Ending()) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200);
      if (n < 0 && errno != EINTR) break;
      if (stop_ || Ending()) break;
      if (!(fds[0].revents & POLLIN)) continue;
      UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer) Serve(peer.get());
    }
    // Launches still queued are refused, and look again.
    listener_.Reset();
  }

  bool Ending() {
    std::lock_guard lk(mu_);
    return ending_;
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
    {
      // Once this copy is ending, or may be, a launch told it was taken would be lost with it.
      std::lock_guard lk(mu_);
      if (ending_ || paused_) return;
      char ack = 1;
      WriteFull(fd, &ack, 1);
    }
    if (handler_) handler_(message->args, message->working_dir);
  }

  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  SecondInstanceHandler handler_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  bool ending_ = false;  // guarded by mu_
  bool paused_ = false;  // guarded by mu_
  std::thread thread_;
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;
void SingleInstance::EndHandOvers() { impl_->EndHandOvers(); }

void EndHandOversForExit() {
  std::lock_guard lk(g_held_mu);
  for (SingleInstance::Impl* held : g_held) held->EndHandOvers();
}

void PauseHandOvers() {
  std::lock_guard lk(g_held_mu);
  for (SingleInstance::Impl* held : g_held) held->PauseHandOvers();
}

void ResumeHandOvers() {
  std::lock_guard lk(g_held_mu);
  for (SingleInstance::Impl* held : g_held) held->ResumeHandOvers();
}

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
    auto handed = HandOverOrTake(lock.get(), args);
    if (!handed || *handed) {
      // Open until this launch ends (the descriptor closes on exec and exit): the running copy
      // knows it by that for a launch handing over, however long the rest of its ending takes.
      (void)lock.Release();
      if (!handed) return base::Fail(handed.error());
      return SingleInstanceResult{};
    }
    // The copy that held the lock has ended: this launch is the copy now.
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
