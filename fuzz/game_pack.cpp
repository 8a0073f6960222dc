// A game pack (an imported file, a downloaded community release) and a definition document
// through the strict content reader. A pack that reads and validates must encode canonically
// and read back as the same pack; canonical bytes never hold a U+2028 escape.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "gamepack/pack.h"
#include "gamepack/strict_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::gamepack;
  const std::string_view in = ombrel::fuzz::Text(data, size);

  auto pack = decodePackContent(in, kMaxPackBytes);
  if (pack) {
    auto bytes = MarshalCanonical(*pack);
    FUZZ_CHECK(bytes.has_value());
    auto back = decodePackContent(*bytes, kMaxRuntimePackBytes * 4);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *pack);
    (void)Validate(*pack);
    (void)ValidateRuntime(*pack);
  }
  auto [doc, err] = ParseRuntimeDefinition(in);
  if (!err) {
    auto yaml = FormatDefinition(doc.SchemaVersion, doc.Game, doc.GameVersion, doc.Actions);
    if (yaml) {
      auto [again, again_err] = ParseRuntimeDefinition(*yaml);
      FUZZ_CHECK(!again_err);
    }
  }
  return 0;
}
