// A restarted application's start-up health acknowledgement, as the updater reads it: strict
// JSON, matched byte for byte. An accepted file must carry exactly the expected token.
#include "fuzz_check.h"
#include "update/application/startup_health.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string token(64, 'a');
  const std::string_view in = ombrel::fuzz::Text(data, size);
  auto got = ombrel::update::parseStartupHealth(in, token, "1.2.3");
  if (got) FUZZ_CHECK(*got && in.find(token) != std::string_view::npos);
  return 0;
}
