#include "app/voiceengine/devices/wake_word_compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto/sha256.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::app {
namespace fs = std::filesystem;

fs::path WakeWordCompiler::outPath(const std::string& keyword) const {
  return configDir_ / "kws_compiled" / (base::Sha256Hex(keyword) + ".txt");
}

bool WakeWordCompiler::NeedsCompile(const std::string& keyword) const {
  struct stat st;
  return ::stat(outPath(keyword).c_str(), &st) != 0 && errno == ENOENT;
}

base::Result<fs::path> WakeWordCompiler::Compile(const base::Context&, const std::string& keyword) {
  std::lock_guard lk(mu_);
  const fs::path dir = configDir_ / "kws_compiled";
  std::error_code ec;
  fs::create_directories(configDir_, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(base::Wrap(platform::ErrnoError(dir.string(), errno), "mkdir kws_compiled"));
  }
  // Owner-only whatever the umask made of it.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return base::Fail(base::Wrap(platform::ErrnoError(dir.string(), errno), "mkdir kws_compiled"));
  }
  const fs::path path = outPath(keyword);
  auto writeErr = [&](int err) {
    return base::Fail(base::Wrap(platform::ErrnoError(path.string(), err), "write keyword file"));
  };
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return writeErr(errno);
  if (::fchmod(fd.get(), 0600) != 0) return writeErr(errno);
  const std::string content = keyword + "\n";
  if (const int e = base::WriteAll(fd.get(), content)) return writeErr(e);
  return path;
}

}  // namespace ombrel::app
