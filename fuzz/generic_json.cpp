// A hand-written JSON binding file: categories of actions, string and object bindings, the
// limits. Every binding has a category and a normalised successive-call policy.
#include "fuzz_check.h"
#include "bindings/parsers/json_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  auto got = parseJSONBindings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!got) return 0;
  FUZZ_CHECK(got->size() <= 1000);
  for (const auto& [id, def] : *got) {
    FUZZ_CHECK(!def.Category.empty());
    FUZZ_CHECK(def.SuccessiveCalls == "allow" || def.SuccessiveCalls == "avoid" ||
               def.SuccessiveCalls == "conditional");
  }
  return 0;
}
