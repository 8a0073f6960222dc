// A Joystick Gremlin profile the user picks, through the remap that writes its ".ombrel.xml"
// copy: the lenient XML tree, both rewrite generations and the writer. What the remap writes
// must read back as a tree.
#include <vector>

#include "app/gremlin/joystick_gremlin_service.h"
#include "app/gremlin/xml_tree.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  static const std::vector<gremlinRemapPair> pairs = {{1, 2}, {3, 4}};
  static const gremlinRuntimeVJoyIDs runtime_ids = {{1, "0a1b2c3d-0000-0000-0000-000000000001"},
                                                    {2, "0a1b2c3d-0000-0000-0000-000000000002"}};
  const std::string_view in = ombrel::fuzz::Text(data, size);
  for (const gremlinRuntimeVJoyIDs* ids : {&runtime_ids, static_cast<const gremlinRuntimeVJoyIDs*>(nullptr)}) {
    auto out = generateJoystickGremlinProfileWithOptions(in, pairs, ids);
    if (out) FUZZ_CHECK(parseXMLTree(out->Bytes).has_value());
  }
  return 0;
}
