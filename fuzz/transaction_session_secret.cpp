// The session secret a worker inherits from its coordinator: any bytes give a clean refusal,
// and an accepted secret encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "update/roles/channel/session_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto secret = parseTransactionSessionSecret(bytes);
  ombrel::fuzz::NoteRead(secret);
  if (!secret) {
    FUZZ_CHECK(!secret.error().Message().empty());
    return 0;
  }
  FUZZ_CHECK(encodeTransactionSessionSecret(*secret) == bytes);
  return 0;
}
