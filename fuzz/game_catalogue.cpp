// A first-party game catalogue as the product API serves it (or the cache file holds it),
// through the lenient reader and the whole preparation. A catalogue that prepares always ends
// with the catch-all game and lists every game once.
#include <cstdint>
#include <set>
#include <string_view>

#include "app/gamelibrary/catalogue_sync.h"
#include "bindings/definitions/game_defaults_service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view in = fuzz::Text(data, size);
  static auto defaults = bindings::newGameDefaultsService();
  auto prepared = app::prepareGamePacks(in, *defaults);
  if (prepared) {
    const auto& configs = prepared->snapshot->configs;
    FUZZ_CHECK(!configs.empty() && configs.back().ID == "custom");
    std::set<std::string> ids;
    for (const auto& c : configs) FUZZ_CHECK(ids.insert(c.ID).second);
    FUZZ_CHECK(prepared->snapshot->index.size() == configs.size());
  }
  return 0;
}
