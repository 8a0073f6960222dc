// An Epic launcher ".item" manifest, and the RSI launcher's settings and logs read the same
// tolerant way.
#include <cstdint>
#include <string_view>

#include "app/gamediscovery/launcher_files.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = ombrel::fuzz::Text(data, size);
  (void)ombrel::app::decodeEpicManifest(in);
  for (const std::string& lib : ombrel::app::parseRSILauncherLibraryPaths(in)) {
    FUZZ_CHECK(!lib.empty());
    FUZZ_CHECK(ombrel::app::starCitizenRootsFromRSILibrary(lib).size() <= 1);
  }
  return 0;
}
