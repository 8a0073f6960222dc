// The bundle the elevation prompt's program reads from any local user: whatever comes, it is
// refused with a message unless it is a whole bundle whose signature is trusted, and nothing
// read past a refused header is taken.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/unique_fd.h"
#include "update/installer/installer_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  platform::UniqueFd in(static_cast<int>(::syscall(SYS_memfd_create, "bundle", MFD_CLOEXEC)));
  FUZZ_CHECK(in);
  FUZZ_CHECK(::write(in.get(), data, size) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(in.get(), 0, SEEK_SET) == 0);
  // No trust store: nothing may pass.
  auto v = update::readVerifiedInstallerBundle(in.get(), update::ReleaseSignaturePolicy{});
  fuzz::NoteRead(v);
  FUZZ_CHECK(!v && !v.error().Message().empty());
  return 0;
}
