// An Elite Dangerous ".binds" file the user picks: the XML reader and the preferred parts.
// The parts never share an action and together are what Parse returns.
#include "input_file.h"
#include "bindings/parsers/elite_dangerous_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string path = ombrel::fuzz::InputFile(data, size, "Custom.binds");
  eliteDangerousParser p;
  auto all = p.Parse(path);
  auto parts = p.Parts(path, {});
  FUZZ_CHECK(all.has_value() == parts.has_value());
  if (!all) return 0;
  size_t listed = 0;
  for (const ParsePart& part : *parts) {
    auto one = p.ParseWithOptions(path, {.InputType = part.InputType});
    FUZZ_CHECK(one && static_cast<int64_t>(one->size()) == part.ActionCount);
    for (const auto& [id, def] : *one) FUZZ_CHECK(all->contains(id));
    listed += one->size();
  }
  FUZZ_CHECK(listed == all->size());
  return 0;
}
