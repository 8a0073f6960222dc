#include "update/installer/installer_bundle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/files/write_all.h"
#include "update/durable/durable_files.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"

namespace ombrel::update {
namespace {

using platform::UniqueFd;

constexpr std::string_view kMagic = "ombrel-installer-bundle 1 ";
constexpr uint64_t kMaxSignatureSize = 1 << 20;
constexpr size_t kMaxHeaderSize = 64;

base::Error Errno(std::string_view what) { return base::Error::Format("{}: {}", what, std::strerror(errno)); }

base::Result<UniqueFd> NewCopy(const char* name) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_memfd_create, name, MFD_ALLOW_SEALING | MFD_CLOEXEC)));
  if (!fd) return base::Fail(Errno("create sealed copy"));
  return fd;
}

base::Error Seal(int fd) {
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return Errno("seal copy");
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return Errno("rewind copy");
  return base::Error();
}

// Copies from in to out: exactly want bytes when exact, else up to the end, refusing more than
// limit. offset < 0 reads from where in stands, else from that offset on (pread).
base::Result<uint64_t> Copy(int in, off_t offset, int out, uint64_t want, bool exact, uint64_t limit,
                            std::string_view what) {
  char buf[1 << 16];
  uint64_t done = 0;
  while (!exact || done < want) {
    size_t ask = sizeof buf;
    if (exact && want - done < ask) ask = size_t(want - done);
    const ssize_t n = offset < 0 ? ::read(in, buf, ask) : ::pread(in, buf, ask, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(Errno(std::string("read ") + std::string(what)));
    if (n == 0) break;
    done += uint64_t(n);
    if (done > limit) return base::Failf("{} is too large", what);
    if (int e = base::WriteAll(out, {buf, size_t(n)})) {
      errno = e;
      return base::Fail(Errno(std::string("copy ") + std::string(what)));
    }
  }
  if (exact && done != want) return base::Failf("{} is truncated", what);
  return done;
}

}  // namespace

base::Result<UniqueFd> makeInstallerBundle(int image_fd, int signature_fd) {
  UniqueFd sig = TRY(NewCopy("ombrel-installer-signature"));
  const uint64_t sig_size = TRY(Copy(signature_fd, 0, sig.get(), 0, false, kMaxSignatureSize, "installer signature"));
  UniqueFd bundle = TRY(NewCopy("ombrel-installer-bundle"));
  const std::string header = std::string(kMagic) + std::to_string(sig_size) + "\n";
  if (int e = base::WriteAll(bundle.get(), header)) {
    errno = e;
    return base::Fail(Errno("write installer bundle"));
  }
  TRY(Copy(sig.get(), 0, bundle.get(), sig_size, true, kMaxSignatureSize, "installer signature"));
  TRY(Copy(image_fd, 0, bundle.get(), 0, false, kMaxChecksumFileSize, "installer image"));
  TRY(Seal(bundle.get()));
  return bundle;
}

base::Result<VerifiedInstaller> readVerifiedInstallerBundle(int in, const ReleaseSignaturePolicy& policy) {
  // The header a byte at a time, so that nothing past it is taken from a pipe.
  std::string header;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(Errno("read installer bundle"));
    if (n == 0 || header.size() >= kMaxHeaderSize) return base::Failf("standard input is not an installer bundle");
    if (c == '\n') break;
    header.push_back(c);
  }
  uint64_t sig_size = 0;
  const char* digits = header.data() + kMagic.size();
  const char* end = header.data() + header.size();
  if (!header.starts_with(kMagic) || digits == end ||
      std::from_chars(digits, end, sig_size) != std::from_chars_result{end, std::errc()} ||
      sig_size > kMaxSignatureSize) {
    return base::Failf("standard input is not an installer bundle");
  }
  VerifiedInstaller v;
  v.signature = TRY(NewCopy("ombrel-installer-signature"));
  TRY(Copy(in, -1, v.signature.get(), sig_size, true, kMaxSignatureSize, "installer signature"));
  TRY(Seal(v.signature.get()));
  v.image = TRY(NewCopy("ombrel-installer"));
  TRY(Copy(in, -1, v.image.get(), 0, false, kMaxChecksumFileSize, "installer image"));
  TRY(Seal(v.image.get()));
  // Checked through the sealed copies: what is proved is what starts. Checked always, whatever
  // the build says of release checks: this runs as root for any local user.
  ReleaseSignaturePolicy sealed = policy;
  sealed.requireSignedReleaseArtifacts = "true";
  sealed.detached_signature = "/proc/self/fd/" + std::to_string(v.signature.get());
  const std::string image = "/proc/self/fd/" + std::to_string(v.image.get());
  TRY_WRAP(verifyReleaseArtifactSignature(image, sealed), "reject untrusted installer");
  v.version = TRY_WRAP(signedOmbrelInstallerVersion(image, sealed), "reject invalid Ombrel Installer identity");
  return v;
}

}  // namespace ombrel::update
