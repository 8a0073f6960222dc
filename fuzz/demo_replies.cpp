// The product API's onboarding-demo answers and the demo-data store's opened state: whatever
// the bytes, decoding refuses or yields values that pass through validation and encoding
// without a crash, and a decoded store state encodes to bytes that decode to the same state.
#include <nlohmann/json.hpp>

#include "app/onboarding/demo/demo_client.h"
#include "app/onboarding/demo/demo_data_store.h"
#include "app/onboarding/demo/demo_decode.h"
#include "app/onboarding/demo/demo_result.h"
#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

using namespace ombrel::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(ombrel::fuzz::Text(data, size));
  if (auto doc = decodeBoundedDemoResponse(text, demoResolveResponseSchema())) {
    if (auto r = readDemoResolveResponse(*doc, text)) {
      if (auto v = validatedDemoResolveResult(*r)) {
        FUZZ_CHECK(!v->Outcome.empty());
        ombrel::base::JsonWriter w;
        WriteJson(w, *v);
        (void)w.Finish();
      }
    }
  }
  if (auto doc = decodeBoundedDemoResponse(text, demoSessionResponseSchema())) {
    const nlohmann::json* policy = demoFields(*doc).member("quality_review_policy");
    DemoQualityReviewPolicy p = validatedDemoQualityReviewPolicy(policy ? *policy : nlohmann::json());
    FUZZ_CHECK(!p.Enabled || p.Advertised);
  }
  (void)decodeBoundedDemoResponse(text, demoRecordResponseSchema());
  if (auto state = decodeDemoDataStoreState(text)) {
    auto bytes = encodeDemoDataStoreState(*state);
    FUZZ_CHECK(bytes.has_value());
    auto again = decodeDemoDataStoreState(*bytes);
    FUZZ_CHECK(again.has_value() && again->references.size() == state->references.size() &&
               again->objected == state->objected && again->preferenceGeneration == state->preferenceGeneration);
  }
  return 0;
}
