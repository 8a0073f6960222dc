// The anonymous-statistics store: whatever the bytes, decoding never crashes, and what decodes is
// written back in a form that decodes the same.
#include "app/anonymousstatistics/service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  auto store = decodeAnonymousStatisticsStore(ombrel::fuzz::Text(data, size));
  if (!store) return 0;
  auto again = decodeAnonymousStatisticsStore(encodeAnonymousStatisticsStore(*store));
  FUZZ_CHECK(again && again->Preference == store->Preference && again->PreferenceEpoch == store->PreferenceEpoch &&
             again->Milestones == store->Milestones && again->Queue.size() == store->Queue.size());
  return 0;
}
