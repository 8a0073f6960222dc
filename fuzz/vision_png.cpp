// PNG decoding of images a user names (OCR and vision commands): what decodes has the stated
// size, and encodes and decodes back to the same pixels.
#include "engine/vision/png.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto img = vision::DecodePNG(fuzz::Text(data, size));
  fuzz::NoteRead(img);
  if (!img) return 0;
  FUZZ_CHECK(img->Pixels.size() == static_cast<size_t>(img->Width * img->Height * 4));
  if (img->Width * img->Height > 4096 * 4096) return 0;
  auto bytes = vision::EncodePNG(*img);
  FUZZ_CHECK(bytes.has_value());
  auto again = vision::DecodePNG(*bytes);
  FUZZ_CHECK(again && again->Pixels == img->Pixels);
  return 0;
}
