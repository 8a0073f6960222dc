#include "update/installer/installer_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/text/ascii.h"
#include "base/text/encoding.h"
#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"
#include "update/durable/durable_files.h"
#include "update/release/release_version.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

Error Errno(std::string_view what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

// The source opened for reading, refused while anyone has it open for writing: a read lease
// cannot be taken on a file with writers. The lease is let go at once; holding it would make a
// writer wait for its break rather than fail, and every check runs on the copy anyway.
// Opened without blocking: a FIFO put in its place gives its reader no wait, and fails the
// regular-file check that follows.
base::Result<UniqueFd> OpenLockedSource(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return base::Fail(Errno(path));
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0) {
    if (errno == EAGAIN) return base::Failf("{} is open for writing elsewhere", path);
    // Leases exist only for regular files; the next step names the real fault.
    if (errno != EINVAL) return base::Fail(Errno("lock " + path));
  } else {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// One pass through one 1 MiB buffer: written to the copy and hashed; the copy flushed.
base::Result<std::string> CopyAndHash(int from, int to) {
  std::string buf(kCopyBufferSize, '\0');
  base::Sha256Hasher hash;
  for (;;) {
    const ssize_t got = ::read(from, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(Errno("read installer"));
    if (got == 0) break;
    if (int e = base::WriteAll(to, {buf.data(), static_cast<size_t>(got)})) {
      errno = e;
      return base::Fail(Errno("write staged installer"));
    }
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(got)));
  }
  if (::fsync(to) != 0) return base::Fail(Errno("flush staged installer"));
  return base::HexEncode(base::DigestBytes(hash.Final()));
}

// Source into a new file of the staging folder; the digest of what was copied.
base::Result<std::string> CopyInto(int source, const std::string& target) {
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out) return base::Fail(base::Wrap(Errno(target), "create secured staged installer"));
  auto digest = CopyAndHash(source, out.get());
  Error closed = ::close(out.Release()) != 0 ? Errno("close staged installer") : Error();
  if (!digest) return base::Fail(base::Wrap(base::Join(digest.error(), std::move(closed)),
                                            "copy secured staged installer"));
  if (closed) return base::Fail(base::Wrap(closed, "copy secured staged installer"));
  return digest;
}

base::Result<std::string> StageInto(const ApplyRequest& request, const std::string& dir,
                                    const ReleaseSignaturePolicy& policy) {
  auto source = OpenLockedSource(request.InstallerPath);
  if (!source) return base::Fail(base::Wrap(source.error(), "open installer without write or delete sharing"));
  struct stat st{};
  if (::fstat(source->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Failf("installer source is not a regular file");
  }
  TRY_WRAP(validateSupportedInstallerSize(st.st_size), "reject unsupported installer source");

  const std::string staged = dir + "/" + std::string(kStagedInstallerName);
  const std::string digest = TRY(CopyInto(source->get(), staged));
  const std::string expected = base::ToLowerASCII(request.Checksum);
  if (digest != expected) {
    return base::Failf("staged installer checksum mismatch: expected {}, got {}", request.Checksum, digest);
  }
  // Our own artefacts are signed beside the file; the signature travels with the copy. It is
  // data only: it is checked against the staged bytes.
  if (!isPeFile(staged)) {
    const std::string sig = request.InstallerPath + std::string(kArtifactSignatureSuffix);
    UniqueFd sig_fd(::open(sig.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (sig_fd) {
      struct stat sig_st{};
      if (::fstat(sig_fd.get(), &sig_st) != 0 || !S_ISREG(sig_st.st_mode) || sig_st.st_size > (1 << 20)) {
        return base::Failf("verify secured staged installer: installer signature is not a small regular file");
      }
      TRY_WRAP(CopyInto(sig_fd.get(), staged + std::string(kArtifactSignatureSuffix)),
               "verify secured staged installer");
    }
  }
  TRY_WRAP(verifyReleaseArtifactSignature(staged, policy), "verify secured staged installer");
  const std::string version = TRY_WRAP(signedOmbrelInstallerVersion(staged, policy), "verify staged installer identity");
  const std::string wanted = TRY_WRAP(windowsProductVersion(request.Version), "validate requested installer version");
  if (version != wanted) {
    return base::Failf("staged installer version {} does not match requested version {}", base::Quote(version),
                       base::Quote(request.Version));
  }
  return staged;
}

}  // namespace

base::Result<StagedInstaller> stageVerifiedInstaller(const ApplyRequest& request, const InstallLocations& at,
                                                     const ReleaseSignaturePolicy& policy,
                                                     base::RandomSource& random) {
  TRY(request.Validate());
  const std::string dir = TRY(createAdminOnlyInstallerStagingDirectory(at, random));
  auto remove = [dir] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  auto staged = StageInto(request, dir, policy);
  if (!staged) {
    remove();
    return base::Fail(staged.error());
  }
  StagedInstaller out{remove, request};
  out.request.InstallerPath = *staged;
  return out;
}

}  // namespace ombrel::update
