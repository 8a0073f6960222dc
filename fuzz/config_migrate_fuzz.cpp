// The readers of versioned configuration files, which older builds, other copies of the
// application or the user may have written: any bytes give a clean error, or a document of the
// chain's current version that a second pass leaves as it is. The first byte picks the chain.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_raw.h"
#include "configversion/chains.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

const ombrel::configversion::MigrationChain& ChainFor(uint8_t selector) {
  using namespace ombrel::configversion;
  switch (selector % 5) {
    case 0: return SettingsChain();
    case 1: return ProfilesChain();
    case 2: return PersonalitiesChain();
    case 3: return CorrectionsChain();
    default: return CacheChain();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& chain = ChainFor(data[0]);
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)ombrel::configversion::readVersion(doc);
  auto out = chain.Migrate(doc);
  if (!out) return 0;
  if (!out->migrated) {
    Check(out->bytes == doc, "a current document comes back unchanged");
    return 0;
  }
  Check(!ombrel::base::CheckJsonSyntax(out->bytes), "the migrated document is JSON");
  auto version = ombrel::configversion::readVersion(out->bytes);
  Check(version && *version == chain.Current, "the migrated document is current");
  auto again = chain.Migrate(out->bytes);
  Check(again && !again->migrated, "a migrated document needs no second pass");
  return 0;
}
