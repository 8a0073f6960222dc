// PNG files another program installed (a native program's desktop icon): decoded within the
// codec's bounds or refused, and what decodes survives being encoded and decoded again.
#include "fuzz_check.h"
#include "platform/desktop/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::platform;
  auto image = DecodePng(ombrel::fuzz::Text(data, size));
  ombrel::fuzz::NoteRead(image);
  if (!image) return 0;
  FUZZ_CHECK(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 4);
  auto png = EncodePng(*image);
  FUZZ_CHECK(png.has_value());
  auto again = DecodePng(*png);
  FUZZ_CHECK(again && again->width == image->width && again->height == image->height &&
             again->pixels == image->pixels);
  return 0;
}
