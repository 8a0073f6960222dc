// The release installer's payload table as the installer reads it from its own image: whatever
// is accepted names files inside the program's folder whose bytes lie inside the input, before
// the trailer, in order.
#include <cstring>

#include "fuzz_check.h"
#include "update/installer/installer_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto files = update::parseInstallerPayload(size, [&](uint64_t off, size_t n, char* out) {
    FUZZ_CHECK(off <= size && size - off >= n);
    std::memcpy(out, data + off, n);
    return base::Error();
  });
  fuzz::NoteRead(files);
  if (!files) return 0;
  uint64_t at = 0;
  for (const auto& f : *files) {
    // A relative path of plain parts, none hidden: nothing that could leave the program's folder.
    FUZZ_CHECK(!f.name.empty() && f.name[0] != '/' && f.name.back() != '/' && f.name[0] != '.');
    FUZZ_CHECK(f.name.find("//") == std::string::npos && f.name.find("/.") == std::string::npos);
    FUZZ_CHECK(f.mode == 0644 || f.mode == 0755);
    FUZZ_CHECK(f.offset >= at && f.offset + f.size <= size - update::kInstallerPayloadTrailerSize);
    at = f.offset + f.size;
  }
  return 0;
}
