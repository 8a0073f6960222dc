// A Ready or Not "Input.ini" the user picks: the line reader, the mapping patterns and the
// parts. The parts never share an action and together are what Parse returns.
#include "input_file.h"
#include "bindings/parsers/ready_or_not_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string path = ombrel::fuzz::InputFile(data, size, "Input.ini");
  readyOrNotInputParser p;
  auto all = p.Parse(path);
  ombrel::fuzz::NoteRead(all);
  if (!all) return 0;
  auto keys = p.ParseWithOptions(path, {.InputType = "keyboard"});
  auto mouse = p.ParseWithOptions(path, {.InputType = "mouse"});
  FUZZ_CHECK(keys && mouse && keys->size() + mouse->size() == all->size());
  for (const auto& [id, def] : *mouse) FUZZ_CHECK(!keys->contains(id) && def.Type == "mouse");
  return 0;
}
