// Product analytics' stored files and the client-token answer: whatever the bytes, decoding
// never crashes, a filtered queue keeps only events the plan allows, and what decodes is written
// back in a form that decodes the same.
#include "app/analytics/service.h"
#include "app/analytics/store.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::app;
  static const productAnalyticsCatalogueFile plan = mustLoadProductAnalyticsCatalogue();
  static const std::set<std::string> prohibited = prohibitedAnalyticsNames(plan);
  const std::string_view text = ombrel::fuzz::Text(data, size);
  if (auto store = decodeAnalyticsStore(text)) {
    const auto now = ombrel::base::Time::FromUnix(1'750'000'000);
    const auto kept = validLoadedQueue({&plan, &prohibited}, store->Queue, now);
    FUZZ_CHECK(kept.size() <= kMaximumQueueEvents && kept.size() <= store->Queue.size());
    for (const auto& e : kept) {
      FUZZ_CHECK(isAnalyticsID(e.EventID));
      const productAnalyticsDefinition* def = plan.Event(e.Name);
      FUZZ_CHECK(def && def->Source == "client" && def->Purpose == "optional_product");
    }
    auto again = decodeAnalyticsStore(encodeAnalyticsStore(*store));
    FUZZ_CHECK(again && again->PrivacyEpoch == store->PrivacyEpoch && again->State == store->State &&
               again->Queue.size() == store->Queue.size() && again->Owner == store->Owner);
  }
  if (auto record = decodeAnalyticsInstallation(text)) {
    auto again = decodeAnalyticsInstallation(encodeAnalyticsInstallation(*record));
    FUZZ_CHECK(again && again->ID == record->ID && again->PrivacyEpoch == record->PrivacyEpoch);
  }
  if (auto token = parseAnalyticsTokenAnswer(text)) FUZZ_CHECK(!token->Value.empty());
  return 0;
}
