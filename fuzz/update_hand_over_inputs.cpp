// What the application's update side reads from outside: the installer's pending start-up
// health request, the download address of a release (whose signature sits beside it) and the
// error texts redacted into the diagnostics log. A request that parses holds only strings; the
// redaction is stable once applied and never grows an address's query back.
#include "app/update/update_diagnostics.h"
#include "app/update/update_handover.h"
#include "fuzz_check.h"
#include "update/release/release_checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(ombrel::fuzz::Text(data, size));
  (void)ombrel::app::parseStartupHealthRequest(text);
  const std::string once = ombrel::app::redactUpdateDiagnosticText(text);
  FUZZ_CHECK(ombrel::app::redactUpdateDiagnosticText(once) == once);
  if (auto sig = ombrel::update::detachedSignatureURL(text)) FUZZ_CHECK(sig->find(".sig") != std::string::npos);
  return 0;
}
