// "assets/state.json" as any process may have left it: loading either refuses it or gives a
// state whose saved bytes load back to the same state.
#include "engine/assets/asset_json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::assets;
  auto state = DecodeStateFile(ombrel::fuzz::Text(data, size));
  if (!state) return 0;
  FUZZ_CHECK(state->Version != 0);
  auto bytes = EncodeStateFile(*state);
  FUZZ_CHECK(bytes.has_value());
  auto again = DecodeStateFile(*bytes);
  FUZZ_CHECK(again.has_value() && *again == *state);
  FUZZ_CHECK(!bytes->ends_with('\n'));
  return 0;
}
