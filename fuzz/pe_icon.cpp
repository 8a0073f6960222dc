// A Windows executable's icon resources, as a game folder may hold any file: the reader either
// returns an image within its bounds or refuses.
#include "fuzz_check.h"
#include "platform/desktop/pe_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = ombrel::platform::ReadPeIcon(ombrel::fuzz::Text(data, size));
  ombrel::fuzz::NoteRead(image);
  if (image) {
    FUZZ_CHECK(image->width > 0 && image->width <= 1024 && image->height > 0 &&
               image->height <= 1024);
    FUZZ_CHECK(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 4);
  }
  return 0;
}
