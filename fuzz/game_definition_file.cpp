// A stored game definition file ("game-definitions/<id>.json", which the user may edit) through
// its reader, the stack rules and the composition. A stack that reads writes back to bytes that
// read as the same layers with the same revision.
#include <cstdint>
#include <string_view>

#include "app/gamelibrary/definition_model.h"
#include "app/gamelibrary/effective_game.h"
#include "bindings/definitions/game_defaults_service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view in = fuzz::Text(data, size);
  static auto defaults = bindings::newGameDefaultsService();
  auto stored = app::decodeStoredStack(in);
  if (!stored) return 0;
  auto bytes = app::encodeStoredStack(*stored);
  if (!bytes) return 0;  // a raw community member that is not JSON the writer accepts
  auto back = app::decodeStoredStack(*bytes);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->Layers == stored->Layers);
  FUZZ_CHECK(app::revisionForDefinition(*back).value_or("") == app::revisionForDefinition(*stored).value_or(""));
  if (!app::validateStoredStack(*stored, *app::gameCatalogueInForce(), defaults.get())) {
    (void)app::prepareEffective(*stored, defaults.get());
  }
  return 0;
}
