// "action_log.json": whatever the bytes, reading never crashes, and a list that reads is
// written back in a form that reads as the same entries.
#include "app/actionlog/persistence.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  auto entries = parseActionLogEntries(ombrel::fuzz::Text(data, size));
  if (!entries) return 0;
  auto bytes = encodeActionLogEntries(*entries);
  if (!bytes) return 0;  // text that is not valid UTF-8 is refused by the encoder
  auto again = parseActionLogEntries(*bytes);
  FUZZ_CHECK(again && again->size() == entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    FUZZ_CHECK((*again)[i].ID == (*entries)[i].ID && (*again)[i].OwnerID == (*entries)[i].OwnerID &&
               (*again)[i].Visual.has_value() == (*entries)[i].Visual.has_value());
  }
  return 0;
}
