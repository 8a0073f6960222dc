// The older local file of setup-sharing withdrawals, "setup-diagnostics-consent.json".
#include "app/setupdiagnostics/consent_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto r = app::parseSetupDiagnosticsConsent(fuzz::Text(data, size));
  if (r) {
    FUZZ_CHECK(size <= app::kSetupDiagnosticsConsentMaxBytes);
    FUZZ_CHECK(r->withdrawn.size() <= app::kSetupDiagnosticsConsentMaxEntries);
    for (const std::string& key : r->withdrawn) FUZZ_CHECK(key.size() == 64);
  } else {
    FUZZ_CHECK(base::Is(r.error(), app::ErrLocalSetupSharingChoiceUnavailable()));
  }
  return 0;
}
