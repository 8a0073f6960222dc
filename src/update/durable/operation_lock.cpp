#include "update/durable/operation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/crypto/sha256.h"
#include "base/text/encoding.h"
#include "base/text/unicode.h"
#include "platform/unique_fd.h"
#include "update/durable/path_rules.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

// What this process holds: one descriptor per lock file, owned by one thread, counted.
struct Holder {
  std::thread::id owner;
  int count = 0;
  UniqueFd fd;
};
std::mutex g_mu;
std::map<std::string, Holder>& Held() {
  static auto* held = new std::map<std::string, Holder>();
  return *held;
}

constexpr mode_t kLockFileMode = 0600;
constexpr const char* kUserLockFolder = "update-locks";

// An unelevated coordinator's lock folder: its own, in its configuration folder, made by it
// and refused when anyone else owns it, anyone else may write it, or it is a link.
base::Result<std::string> UserLockDirectory(const InstallLocations& at) {
  if (at.config_dir.empty() || !at.config_dir.is_absolute()) {
    return base::Failf("secure user update lock directory: the configuration folder is unknown");
  }
  const std::string dir = (at.config_dir / kUserLockFolder).string();
  std::error_code ec;
  std::filesystem::create_directories(at.config_dir, ec);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Failf("secure user update lock directory: make {}: {}", dir, std::strerror(errno));
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return base::Failf("inspect {}: {}", dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
    return base::Failf("user update lock directory {} is unsafe: got {}", dir,
                       directorySecurityText(st.st_uid, st.st_gid, st.st_mode, S_ISLNK(st.st_mode)));
  }
  return dir;
}

// Where the lock lives for this caller. Every lock file is 0600 and its owner's alone, so no
// other user can open one, let alone hold it: root's in the protected lock folder; an
// unelevated coordinator's in a folder of its own (its elevated worker then takes root's
// coordinator lock, which is what excludes other users' updates and the installer's guard).
base::Result<std::string> LockDirectory(const InstallLocations& at, std::string_view scope) {
  if (geteuid() == 0) return ensureUpdateLockDirectory(at);
  if (scope == "coordinator") return UserLockDirectory(at);
  return base::Failf("the {} update lock is held only by elevated updater roles", scope);
}

// The lock file, created with its exact mode or opened; whatever it is must be a plain file
// of this user with that mode.
base::Result<UniqueFd> OpenLockFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (fd && fchmod(fd.get(), kLockFileMode) != 0) return base::Failf("chmod {}: {}", path, std::strerror(errno));
  if (!fd && errno == EEXIST) fd.Reset(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return base::Failf("open {}: {}", path, std::strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return base::Failf("inspect {}: {}", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() || (st.st_mode & 07777) != kLockFileMode) {
    return base::Failf("update lock file {} is unsafe: got {}", path,
                       directorySecurityText(st.st_uid, st.st_gid, st.st_mode, false));
  }
  return fd;
}

class FileOperationLock final : public updateOperationLock {
 public:
  explicit FileOperationLock(std::string key) : key_(std::move(key)) {}
  ~FileOperationLock() override { (void)Release(); }

  Error Release() override {
    std::call_once(once_, [this] {
      std::lock_guard lock(g_mu);
      auto it = Held().find(key_);
      if (it == Held().end()) return;
      if (--it->second.count > 0) return;
      if (flock(it->second.fd.get(), LOCK_UN) != 0) {
        err_ = Error::Format("release update lock: {}", std::strerror(errno));
      }
      Held().erase(it);  // closes the descriptor, which lets the lock go in any case
    });
    return err_;
  }

 private:
  std::string key_;
  std::once_flag once_;
  Error err_;
};

enum class Attempt { kTaken, kBusy };

base::Result<Attempt> TryTake(const std::string& key, const std::string& path) {
  std::lock_guard lock(g_mu);
  auto it = Held().find(key);
  if (it != Held().end()) {
    if (it->second.owner != std::this_thread::get_id()) return Attempt::kBusy;
    ++it->second.count;
    return Attempt::kTaken;
  }
  UniqueFd fd = TRY_WRAP(OpenLockFile(path), "create update lock");
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Attempt::kBusy;
    return base::Failf("acquire update lock: {}", std::strerror(errno));
  }
  Held().emplace(key, Holder{std::this_thread::get_id(), 1, std::move(fd)});
  return Attempt::kTaken;
}

}  // namespace

const Error& errUpdateInProgress() {
  static const Error e = Error::New("another Ombrel update is already in progress");
  return e;
}

std::string updateOperationLockName(std::string_view app_path, std::string_view scope) {
  std::string bytes = base::ToLowerSimple(CleanPath(app_path));
  bytes.push_back('\0');
  bytes += scope;
  const base::Sha256Digest d = base::Sha256(bytes);
  const std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 16));
  return fmt::format("Halvorn.Ombrel.Updater.{}.{}", scope, hex);
}

base::Result<std::unique_ptr<updateOperationLock>> acquireUpdateOperationLockWait(
    const InstallLocations& at, std::string_view app_path, std::string_view scope,
    std::chrono::nanoseconds wait) {
  if (scope.empty() || scope.find_first_of("/\\") != std::string_view::npos ||
      scope.find('\0') != std::string_view::npos || app_path.find('\0') != std::string_view::npos) {
    return base::Failf("build update lock name: invalid character");
  }
  const std::string name = updateOperationLockName(app_path, scope);
  const std::string dir = TRY_WRAP(LockDirectory(at, scope), "create update lock");
  const std::string path = dir + "/" + name + ".lock";
  const std::string key = CleanPath(path);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  while (true) {
    const Attempt a = TRY(TryTake(key, path));
    if (a == Attempt::kTaken) return std::make_unique<FileOperationLock>(key);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return base::Fail(errUpdateInProgress());
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now,
                                                                   std::chrono::milliseconds(10)));
  }
}

}  // namespace ombrel::update
