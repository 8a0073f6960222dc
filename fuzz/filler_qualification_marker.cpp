// The "ownership.json" marker a tester launcher writes into the sandbox: whatever it holds,
// decoding never fails loudly, and what decodes keeps the six texts it was given.
#include <nlohmann/json.hpp>

#include "app/onboarding/filler_qualification_ownership.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrel::app::fillerQualificationOwnership out;
  if (ombrel::app::decodeFillerQualificationMarker(ombrel::fuzz::Text(data, size), out)) {
    ombrel::app::fillerQualificationOwnership again;
    FUZZ_CHECK(ombrel::app::decodeFillerQualificationMarker(
        nlohmann::json{{"root", out.root}, {"appdata", out.appdata}, {"localAppdata", out.localAppdata},
                       {"webview", out.webview}, {"empty", out.empty}, {"runId", out.runId},
                       {"createdUtc", out.createdUtc}}.dump(),
        again));
    FUZZ_CHECK(again == out);
  }
  return 0;
}
