// The release manifest as the product API serves it: decoded leniently, then validated into a
// release whose fields keep their promises.
#include "fuzz_check.h"
#include "update/release/release_manifest.h"
#include "update/release/release_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  auto m = decodeUpdateManifest(in);
  if (!m) return 0;
  auto info = validateUpdateManifest(*m, "https://api.example.test/v1/download/latest",
                                     "https://api.example.test");
  if (info && *info) {
    const UpdateInfo& u = **info;
    FUZZ_CHECK(u.Checksum.size() == 64);
    FUZZ_CHECK(!validateSupportedInstallerSize(u.Size));
    FUZZ_CHECK(parseVersion(u.Version).has_value());
    FUZZ_CHECK(!u.DownloadURL.empty());
  }
  (void)windowsProductVersion(in.substr(0, 64));
  return 0;
}
