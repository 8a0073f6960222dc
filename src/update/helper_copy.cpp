#include "update/helper_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/random.h"
#include "platform/unique_fd.h"
#include "update/durable_files.h"
#include "update/path_rules.h"
#include "update/transaction_state.h"
#include "update/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

Error Errno(std::string_view what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

Error CopyBytes(int from, int to) {
  std::vector<char> buffer(kCopyBufferSize);
  while (true) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("read");
    if (n == 0) return Error();
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Errno("write");
      done += w;
    }
  }
}

}  // namespace

base::Result<std::string> CopyUpdaterHelper(const std::string& source, const std::string& parent) {
  TRY(validateAbsolutePath("standalone updater path", source));
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return base::Fail(base::Wrap(Errno("open"), "open standalone updater"));
  struct stat st;
  if (fstat(in.get(), &st) != 0) return base::Fail(base::Wrap(Errno("fstat"), "inspect standalone updater"));
  if (!S_ISREG(st.st_mode)) return base::Failf("standalone updater is not a regular file");
  std::string dir;
  for (int attempt = 0;; ++attempt) {
    const std::string hex = TRY_WRAP(base::RandomHex(12), "create updater helper directory");
    dir = (std::filesystem::path(parent) / (std::string(kHelperDirPrefix) + hex)).string();
    if (mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt >= 100) {
      return base::Fail(base::Wrap(Errno("mkdir"), "create updater helper directory"));
    }
  }
  const std::string copy = dir + "/" + std::string(HostPathRules().updater_name);
  Error failed = [&]() -> Error {
    UniqueFd out(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!out) return base::Wrap(Errno("open"), "create updater helper");
    TRY_WRAP(CopyBytes(in.get(), out.get()), "copy updater helper");
    if (fsync(out.get()) != 0) return base::Wrap(Errno("fsync"), "sync updater helper");
    if (close(out.Release()) != 0) return Errno("close");
    const std::string digest = TRY_WRAP(fileSHA256(source), "hash standalone updater");
    TRY_WRAP(VerifyFileSHA256(copy, digest), "verify updater helper copy");
    return Error();
  }();
  if (failed) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return base::Fail(failed);
  }
  return copy;
}

}  // namespace ombrel::update
