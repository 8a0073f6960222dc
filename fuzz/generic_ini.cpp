// A hand-written INI binding file: the line reader, sections and values. Every binding has its
// section's category.
#include "input_file.h"
#include "bindings/parsers/ini_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string path = ombrel::fuzz::InputFile(data, size, "keys.ini");
  auto got = iniParser().Parse(path);
  ombrel::fuzz::NoteRead(got);
  if (!got) return 0;
  for (const auto& [id, def] : *got) {
    FUZZ_CHECK(!def.Category.empty());
    FUZZ_CHECK(def.Type == "keyboard" || def.Type == "vjoy");
  }
  return 0;
}
