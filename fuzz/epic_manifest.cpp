// An Epic launcher ".item" manifest, and the RSI launcher's settings and logs read the same
// tolerant way. On short inputs the one-pass readers of labelled values and drive paths must
// find what their patterns find.
#include <algorithm>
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
  const std::vector<std::string> all = ombrel::app::parseRSILauncherLibraryPaths(in);
  for (const std::string& lib : all) {
    FUZZ_CHECK(!lib.empty());
    FUZZ_CHECK(ombrel::app::starCitizenRootsFromRSILibrary(lib).size() <= 1);
  }
  // Asked for fewer: the first ones of the whole list, and the cut said.
  const size_t limit = size % 4;
  const auto some = ombrel::app::parseRSILauncherLibraryPaths(in, ombrel::base::Context::Background(), limit);
  FUZZ_CHECK(some.folders.size() == std::min(limit, all.size()));
  FUZZ_CHECK(std::equal(some.folders.begin(), some.folders.end(), all.begin()));
  FUZZ_CHECK(some.cut == (all.size() > limit));
  // The patterns backtrack: only where that stays cheap.
  if (size <= 128) CheckAgainstPatterns(in);
  return 0;
}
