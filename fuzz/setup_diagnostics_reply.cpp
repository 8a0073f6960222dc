// The product API's answer to a setup-diagnostics status upload: any bytes give acceptance or
// the one "not accepted" error, and acceptance needs a literal true under "accepted".
#include "app/setupdiagnostics/service.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view reply = fuzz::Text(data, size);
  const base::Error err = app::setupDiagnosticsStatusAccepted(reply);
  if (err) {
    FUZZ_CHECK(base::Is(err, app::ErrSetupDiagnosticsNotAccepted()));
  } else {
    FUZZ_CHECK(reply.find("true") != std::string_view::npos);
    FUZZ_CHECK(reply.find("accepted") != std::string_view::npos ||
               reply.find('\\') != std::string_view::npos);  // the key may be escaped
  }
  return 0;
}
