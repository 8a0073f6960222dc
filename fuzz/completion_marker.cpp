// The completion marker as the application reads it at start: strict JSON of five strings.
// Whatever decodes and validates must survive a write and a read back unchanged.
#include "fuzz_check.h"
#include "update/durable/completion_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto marker = ombrel::update::DecodeCompletionMarker(ombrel::fuzz::Text(data, size));
  if (!marker || ombrel::update::validateCompletionMarker(*marker, true)) return 0;
  auto again = ombrel::update::DecodeCompletionMarker(ombrel::update::EncodeCompletionMarker(*marker));
  FUZZ_CHECK(again && again->version == marker->version && again->status == marker->status &&
             again->errorCode == marker->errorCode && again->outcome == marker->outcome &&
             again->completedAt == marker->completedAt);
  return 0;
}
