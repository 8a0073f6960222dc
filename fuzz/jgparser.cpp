// The joystick-remapper profile reader: both generations, any bytes.
#include "engine/jgparser/parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ombrel::jgparser::Parser parser;
  (void)parser.Parse({data, size});
  return 0;
}
