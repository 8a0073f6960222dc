#include "engine/vision/png.h"

#include <png.h>

#include "base/text/encoding.h"

namespace ombrel::vision {

base::Result<std::string> EncodePNG(const Image& img) {
  if (img.Width <= 0 || img.Height <= 0 ||
      img.Pixels.size() != static_cast<size_t>(img.Width * img.Height * 4)) {
    return base::Failf("png: invalid image {}x{}", img.Width, img.Height);
  }
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(img.Width);
  p.height = static_cast<png_uint_32>(img.Height);
  p.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&p, nullptr, &size, 0, img.Pixels.data(), 0, nullptr)) {
    return base::Failf("png: {}", p.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, img.Pixels.data(), 0, nullptr)) {
    return base::Failf("png: {}", p.message);
  }
  out.resize(size);
  return out;
}

base::Result<Image> DecodePNG(std::string_view data) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&p, data.data(), data.size())) {
    return base::Failf("png: {}", p.message);
  }
  if (p.width == 0 || p.height == 0 || p.width > kMaxDecodedSide || p.height > kMaxDecodedSide ||
      int64_t{p.width} * p.height > kMaxDecodedPixels) {
    png_image_free(&p);
    return base::Failf("png: image size {}x{} not accepted", p.width, p.height);
  }
  p.format = PNG_FORMAT_RGBA;
  Image img;
  img.Width = p.width;
  img.Height = p.height;
  img.Pixels.resize(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, img.Pixels.data(), 0, nullptr)) {
    png_image_free(&p);
    return base::Failf("png: {}", p.message);
  }
  return img;
}

base::Result<std::string> EncodePNGBase64(const Image& img) {
  auto bytes = TRY(EncodePNG(img));
  return base::Base64Encode(bytes);
}

}  // namespace ombrel::vision
