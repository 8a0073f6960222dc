// The platform-state record a journal carries: any bytes give a clean refusal, and a record
// that passes validation encodes and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "update/transaction/platform_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  InstallLocations at{"/nonexistent/prefix", "/nonexistent/state", "/nonexistent/config"};
  PlatformJournal journal{"/nonexistent/prefix/bin/ombrel", 2, bytes};
  ombrel::base::Error err = validateTransactionPlatformJournal(journal, at);
  if (err) {
    FUZZ_CHECK(!err.Message().empty());
    return 0;
  }
  if (bytes.empty()) return 0;
  auto state = ParsePlatformState(bytes);
  FUZZ_CHECK(state.has_value());
  auto again = ParsePlatformState(EncodePlatformState(*state));
  FUZZ_CHECK(again.has_value() && *again == *state);
  return 0;
}
