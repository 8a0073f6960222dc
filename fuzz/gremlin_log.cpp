// The remapper's "system.log" beside a profile, read for the vJoy devices it names.
#include "app/gremlin/remap.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& [id, guid] : ombrel::app::parseR14VJoyDeviceIDsFromGremlinLog(ombrel::fuzz::Text(data, size))) {
    FUZZ_CHECK(!guid.empty());
  }
  ombrel::fuzz::NoteParsed();  // any lines give the devices they name, maybe none
  return 0;
}
