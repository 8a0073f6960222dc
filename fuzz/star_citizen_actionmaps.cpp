// A Star Citizen action-map file the user picks: the XML reader, the rebind input grammar and
// the activation modes. Every binding is of a known type, and a part holds only its type.
#include "input_file.h"
#include "bindings/parsers/star_citizen_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size < 256) {
    if (auto def = parseSCInput(text)) {
      FUZZ_CHECK(def->Type == "keyboard" || def->Type == "mouse" || def->Type == "vjoy");
    }
  }
  const std::string path = ombrel::fuzz::InputFile(data, size, "actionmaps.xml");
  scXMLParser p;
  auto all = p.Parse(path);
  if (!all) return 0;
  for (const char* type : {"keyboard", "mouse", "vjoy"}) {
    auto part = p.ParseWithOptions(path, {.InputType = type});
    FUZZ_CHECK(part.has_value());
    for (const auto& [id, def] : *part) FUZZ_CHECK(def.Type == type && all->contains(id));
  }
  return 0;
}
