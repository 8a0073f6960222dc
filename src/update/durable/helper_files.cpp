#include "update/durable/helper_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/text/encoding.h"
#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "platform/folders/executable_path.h"
#include "platform/proc/process_identity.h"
#include "platform/folders/folders.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"
#include "update/release/artifact_signature.h"
#include "update/durable/control_files.h"
#include "update/durable/durable_files.h"
#include "update/durable/path_rules.h"
#include "update/durable/work_dirs.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Error;
using platform::UniqueFd;

Error Errno() { return Error::New(std::strerror(errno)); }

Error CopyAll(int from, int to) {
  std::string buf(kCopyBufferSize, '\0');
  for (;;) {
    const ssize_t got = ::read(from, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno();
    if (got == 0) return Error();
    if (int e = base::WriteAll(to, {buf.data(), static_cast<size_t>(got)})) {
      errno = e;
      return Errno();
    }
  }
}

// One file copied into a new file of the helper folder, on disk when it returns.
Error CopyNew(int source, const std::string& target, mode_t mode) {
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return base::Wrap(Errno(), "create updater helper");
  TRY_WRAP(CopyAll(source, out.get()), "copy updater helper");
  if (::fsync(out.get()) != 0) return base::Wrap(Errno(), "sync updater helper");
  if (::close(out.Release()) != 0) return Errno();
  return Error();
}

fs::path TempRoot(const fs::path& given) { return given.empty() ? platform::TempDir() : given; }

}  // namespace

base::Result<std::string> CopyUpdaterHelper(const std::string& source, const fs::path& parent) {
  TRY(validateAbsolutePath("standalone updater path", source));
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return base::Fail(base::Wrap(Errno(), "open standalone updater"));
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return base::Fail(base::Wrap(Errno(), "inspect standalone updater"));
  if (!S_ISREG(st.st_mode)) return base::Failf("standalone updater is not a regular file");
  std::string tmpl = (TempRoot(parent) / (std::string(kHelperDirPrefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(base::Wrap(Errno(), "create updater helper directory"));
  const std::string dir = tmpl;
  auto copied = [&]() -> base::Result<std::string> {
    const std::string copy = dir + "/" + std::string(HostPathRules().updater_name);
    TRY(CopyNew(in.get(), copy, 0755));
    const std::string sig = source + std::string(kArtifactSignatureSuffix);
    if (UniqueFd sig_fd(::open(sig.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); sig_fd) {
      TRY(CopyNew(sig_fd.get(), copy + std::string(kArtifactSignatureSuffix), 0644));
    }
    const std::string digest = TRY_WRAP(fileSHA256(source), "hash standalone updater");
    TRY_WRAP(VerifyFileSHA256(copy, digest), "verify updater helper copy");
    return copy;
  }();
  if (!copied) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return copied;
}

base::Result<fs::path> RunningUpdaterPath() {
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Failf("executable path: read /proc/self/exe: {}", ec.message());
  if (!link.string().starts_with("/memfd:")) return platform::ExecutablePath();
  return fs::path(TRY_WRAP(platform::SealedImagePath(link.string(), "/proc/self/exe"), "identify running sealed updater"));
}

Error scheduleUpdaterHelperCleanup(const std::string& helper_path, const fs::path& temp_root) {
  if (!isDirectOwnedWorkFile(helper_path, TempRoot(temp_root).string(), kHelperDirPrefix) ||
      base::ToLowerASCII(PathBase(helper_path)) != base::ToLowerASCII(HostPathRules().updater_name)) {
    return Error::New("refusing to clean a path outside an updater-owned helper directory");
  }
  const std::string marker = PathDir(helper_path) + "/" + kCleanupMarkerName;
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return Error();  // scheduled already
    return base::Wrap(Errno(), "create updater cleanup marker");
  }
  const auto failed = [&](std::string_view what, Error cause) {
    Error closed = ::close(fd.Release()) != 0 ? Errno() : Error();
    ::unlink(marker.c_str());
    return base::Wrap(base::Join(std::move(cause), std::move(closed)), what);
  };
  if (::write(fd.get(), kCleanupMarkerContent.data(), kCleanupMarkerContent.size()) !=
      static_cast<ssize_t>(kCleanupMarkerContent.size())) {
    return failed("write updater cleanup marker", Errno());
  }
  if (::fsync(fd.get()) != 0) return failed("sync updater cleanup marker", Errno());
  if (::close(fd.Release()) != 0) {
    Error e = base::Wrap(Errno(), "close updater cleanup marker");
    ::unlink(marker.c_str());
    return e;
  }
  return Error();
}

Error validateHelperReadyPath(std::string_view ready_path, std::string_view writer_path) {
  TRY(validateAbsolutePath("updater readiness path", ready_path));
  TRY(validateAbsolutePath("updater helper path", writer_path));
  const std::string name = PathBase(ready_path);
  if (name != kHelperReadyName) return Error::Format("updater readiness file must be named {}", name);
  if (!samePath(PathDir(ready_path), PathDir(writer_path))) {
    return Error::New("updater readiness file must be beside the updater helper");
  }
  return Error();
}

Error writeHelperReady(const std::string& ready_path, const std::string& writer_path) {
  TRY(validateHelperReadyPath(ready_path, writer_path));
  return writeJSONDataAtomic(ready_path, R"({"protocolVersion":1,"status":"accepted"})");
}

Error writeHelperRejected(const std::string& ready_path, const std::string& writer_path, std::string_view error_code) {
  TRY(validateHelperReadyPath(ready_path, writer_path));
  if (error_code != "update_in_progress" && error_code != "preparation_failed") {
    return Error::Format("unsupported updater readiness rejection {}", base::Quote(error_code));
  }
  nlohmann::ordered_json doc;
  doc["protocolVersion"] = 1;
  doc["status"] = "rejected";
  doc["errorCode"] = std::string(error_code);
  return writeJSONDataAtomic(ready_path, doc.dump());
}

Error validateHelperResult(bool success, std::string_view error_code) {
  if (success && !error_code.empty()) return Error::New("successful helper result contains an error code");
  if (!success && error_code != "transaction_failed" && error_code != "recovery_failed") {
    return Error::Format("failed helper result has invalid error code {}", base::Quote(error_code));
  }
  return Error();
}

Error WriteHelperResult(const std::string& path, bool success, std::string_view error_code) {
  TRY(validateAbsolutePath("helper result path", path));
  TRY(validateHelperResult(success, error_code));
  nlohmann::ordered_json doc;
  doc["success"] = success;
  if (!error_code.empty()) doc["errorCode"] = std::string(error_code);
  // The elevated helper writes it for its unelevated starter, who must be able to read it.
  return writeJSONDataAtomic(path, doc.dump(), 0644);
}

base::Result<HelperResult> parseHelperResult(std::string_view bytes) {
  static const base::StrictSchema schema{"success", "errorCode"};
  const nlohmann::json doc = TRY_WRAP(decodeStrictControlJSON(bytes, schema), "parse helper result");
  if (!doc.is_object()) return base::Failf("parse helper result: helper result is not a JSON object");
  HelperResult out;
  if (auto it = doc.find("success"); it != doc.end()) {
    if (!it->is_boolean()) return base::Failf("parse helper result: success is not a boolean");
    out.success = it->get<bool>();
  }
  if (auto it = doc.find("errorCode"); it != doc.end()) {
    if (!it->is_string()) return base::Failf("parse helper result: errorCode is not a string");
    out.errorCode = it->get<std::string>();
  }
  TRY(validateHelperResult(out.success, out.errorCode));
  return out;
}

base::Result<HelperResult> ReadHelperResult(const std::string& path) {
  TRY(validateAbsolutePath("helper result path", path));
  const std::string bytes = TRY_WRAP(readBoundedControlFile(path), "read helper result");
  return parseHelperResult(bytes);
}

}  // namespace ombrel::update
