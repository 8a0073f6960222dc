// The recovery worker's result file as the coordinator reads it: strict JSON, then the code
// rules. Whatever is accepted must be a valid pair.
#include "fuzz_check.h"
#include "update/durable/helper_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = ombrel::update::parseHelperResult(ombrel::fuzz::Text(data, size));
  if (got) FUZZ_CHECK(!ombrel::update::validateHelperResult(got->success, got->errorCode));
  return 0;
}
