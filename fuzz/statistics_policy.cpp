// The statistical policy reply: whatever the bytes, parsing never crashes, and an accepted
// policy always fits its mode.
#include "app/anonymousstatistics/service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  auto p = parseAnonymousStatisticsPolicy(ombrel::fuzz::Text(data, size));
  if (!p) return 0;
  FUZZ_CHECK((p->Mode == "uk_statistical" && p->Available && p->DefaultEnabled) ||
             ((p->Mode == "consent_required" || p->Mode == "strict_default") && !p->DefaultEnabled));
  return 0;
}
