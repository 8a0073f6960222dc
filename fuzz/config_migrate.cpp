// The readers of versioned configuration files, which older builds, other copies of the
// application or the user may have written: any bytes give a clean error, or a document of the
// chain's current version that a second pass leaves as it is. The first byte picks the chain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/formats/json_raw.h"
#include "configversion/chains.h"
#include "fuzz_check.h"

namespace {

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
    FUZZ_CHECK(out->bytes == doc);
    return 0;
  }
  FUZZ_CHECK(!ombrel::base::CheckJsonSyntax(out->bytes));
  auto version = ombrel::configversion::readVersion(out->bytes);
  FUZZ_CHECK(version && *version == chain.Current);
  auto again = chain.Migrate(out->bytes);
  FUZZ_CHECK(again && !again->migrated);
  return 0;
}
