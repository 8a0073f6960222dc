// Steam's library list and app manifests, as another program wrote them: the key/value tree,
// the library folders and the manifest pairs.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/gamediscovery/launcher_files.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = ombrel::fuzz::Text(data, size);
  (void)ombrel::app::parseVdf(in);
  const std::vector<std::string> all = ombrel::app::parseSteamLibraryFolders(in);
  for (const std::string& p : all) FUZZ_CHECK(!p.empty());
  const auto some = ombrel::app::parseSteamLibraryFolders(in, 2);
  FUZZ_CHECK(some.folders.size() == std::min<size_t>(2, all.size()) && some.cut == (all.size() > 2));
  FUZZ_CHECK(std::equal(some.folders.begin(), some.folders.end(), all.begin()));
  const std::string dir = ombrel::app::parseSteamInstallDir(in);
  FUZZ_CHECK(dir.size() <= in.size());
  const auto pairs = ombrel::app::steamManifestPairs(in);
  FUZZ_CHECK(pairs.names.size() <= 2 && pairs.installDirs.size() <= 2);
  return 0;
}
