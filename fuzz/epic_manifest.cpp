// An Epic launcher ".item" manifest, and the RSI launcher's settings and logs read the same
// tolerant way. On short inputs the one-pass readers of labelled values and drive paths must
// find what their patterns find.
#include <cstdint>
#include <string_view>

#include "app/gamediscovery/launcher_files.h"
#include "app/gamediscovery/launcher_labels.h"
#include "base/text/regex.h"
#include "fuzz_check.h"

namespace {

void CheckAgainstPatterns(std::string_view in) {
  static const ombrel::base::Regex labelled(
      R"re((?:libraryfolder|library\s+folder|install(?:ation)?\s+(?:folder|path|location|directory))\s*["':= -]+\s*"([^"\r\n]+)")re",
      true);
  static const ombrel::base::Regex drive(R"re([a-z]:[\\/]+[^"\r\n,}]+)re", true);
  std::vector<std::string> want;
  for (const auto& m : labelled.FindAll(in)) want.push_back(m[1]);
  FUZZ_CHECK(ombrel::app::labelledLauncherValues(in, ombrel::base::Context::Background()) == want);
  if (in.find('\n') == std::string_view::npos) {
    want.clear();
    for (const auto& m : drive.FindAll(in)) want.push_back(m[0]);
    FUZZ_CHECK(ombrel::app::launcherDrivePaths(in) == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = ombrel::fuzz::Text(data, size);
  (void)ombrel::app::decodeEpicManifest(in);
  for (const std::string& lib : ombrel::app::parseRSILauncherLibraryPaths(in)) {
    FUZZ_CHECK(!lib.empty());
    FUZZ_CHECK(ombrel::app::starCitizenRootsFromRSILibrary(lib).size() <= 1);
  }
  // The patterns backtrack: only where that stays cheap.
  if (size <= 128) CheckAgainstPatterns(in);
  return 0;
}
