// The install-attribution store: whatever the bytes, decoding never crashes, and what decodes is
// written back in a form that decodes the same.
#include "app/acquisition/service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  auto store = decodeAcquisitionStore(ombrel::fuzz::Text(data, size));
  if (!store) return 0;
  auto again = decodeAcquisitionStore(encodeAcquisitionStore(*store));
  FUZZ_CHECK(again && again->AttributionID == store->AttributionID &&
             again->InstallationID == store->InstallationID && again->Milestones == store->Milestones &&
             again->Queue.has_value() == store->Queue.has_value());
  return 0;
}
