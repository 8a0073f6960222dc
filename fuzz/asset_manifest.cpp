// The asset manifest as a server sent it, any bytes: decoding either refuses it or gives a
// manifest that encodes and decodes back to itself, and every path it carries either fails the
// relative-path rule or cleans to one that stays below its folder.
#include "engine/assets/asset_json.h"
#include "engine/assets/safe_path.h"
#include "fuzz_check.h"

namespace {

void CheckPath(const std::string& p) {
  auto clean = ombrel::assets::safeRelativePath(p);
  if (!clean) return;
  FUZZ_CHECK(!clean->empty() && !clean->starts_with('/'));
  FUZZ_CHECK(clean->find('\\') == std::string::npos);
  FUZZ_CHECK(*clean != ".." && !clean->starts_with("../") && clean->find("/../") == std::string::npos &&
             !clean->ends_with("/.."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::assets;
  auto m = DecodeManifest(ombrel::fuzz::Text(data, size));
  if (!m) return 0;
  auto bytes = EncodeManifest(*m);
  FUZZ_CHECK(bytes.has_value());
  auto again = DecodeManifest(*bytes);
  FUZZ_CHECK(again.has_value() && *again == *m);
  for (const ManifestAsset& a : m->Assets) {
    (void)assetFingerprint(a);
    for (const ManifestFile& f : a.Files) CheckPath(f.TargetPath);
    CheckPath(a.Recipe.InstallDir);
    CheckPath(a.Recipe.ArchiveRoot);
    CheckPath(a.Recipe.SharedFrom);
    for (const std::string& s : a.Recipe.SharedPaths) CheckPath(s);
  }
  return 0;
}
