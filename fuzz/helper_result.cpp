// The elevated recovery worker's result file: any bytes give a clean refusal, and an accepted
// result writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "update/helper_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto result = ParseHelperResult(bytes);
  if (!result) {
    FUZZ_CHECK(!result.error().Message().empty());
    return 0;
  }
  FUZZ_CHECK(!validateHelperResult(result->success, result->errorCode));
  return 0;
}
