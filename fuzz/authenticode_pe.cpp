// A release file as it arrives on disk: its PE headers, its certificate table, the PKCS #7
// signed data inside it and its NSIS first header, read as the release checks read them.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "update/release/authenticode.h"
#include "update/release/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const int fd = memfd_create("pe", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data, size) == ssize_t(size));
  auto der = readAuthenticodeSignedDataFile(fd);
  ombrel::fuzz::NoteRead(der);
  if (der) {
    FUZZ_CHECK(der->size() >= 2 && der->size() <= kAuthenticodeTableLimit);
    (void)findPKCS7SignerIdentity(*der);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto role = readNSISArtifactRole(path);
  if (role) FUZZ_CHECK(*role == nsisArtifactRole::kInstaller || *role == nsisArtifactRole::kUninstaller);
  close(fd);
  return 0;
}
