#include "platform/desktop/png_codec.h"

#include <png.h>

#include <cstring>

namespace ombrel::platform {

namespace {

uint32_t BigEndian32(std::string_view b) {
  return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
         (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
}

// The image's own chunks only: ancillary ones (compressed text, colour profiles) are dropped
// before libpng sees them, since their inflated size is bounded by nothing in the file.
base::Result<std::string> EssentialChunks(std::string_view data) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!data.starts_with(kSignature)) return base::Failf("decode PNG: not a PNG file");
  std::string out(kSignature);
  size_t at = kSignature.size();
  while (at + 12 <= data.size()) {
    uint32_t length = BigEndian32(data.substr(at, 4));
    if (length > data.size() - at - 12) return base::Failf("decode PNG: truncated chunk");
    std::string_view type = data.substr(at + 4, 4);
    if (type == "IHDR" && length >= 8) {
      uint32_t w = BigEndian32(data.substr(at + 8, 4)), h = BigEndian32(data.substr(at + 12, 4));
      if (w == 0 || h == 0 || w > kMaxPngSide || h > kMaxPngSide) {
        return base::Failf("decode PNG: {} x {} is out of bounds", w, h);
      }
    }
    if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") {
      out.append(data.substr(at, 12 + length));
    }
    at += 12 + length;
    if (type == "IEND") break;
  }
  return out;
}

}  // namespace

base::Result<RgbaImage> DecodePng(std::string_view input) {
  std::string essential = TRY(EssentialChunks(input));
  std::string_view data = essential;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return base::Failf("decode PNG: {}", image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide ||
      image.height > kMaxPngSide) {
    png_image_free(&image);
    return base::Failf("decode PNG: {} x {} is out of bounds", image.width, image.height);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::Failf("decode PNG: {}", message);
  }
  return out;
}

base::Result<std::string> EncodePng(const RgbaImage& in) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(in.width);
  image.height = static_cast<png_uint_32>(in.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, in.pixels.data(), 0, nullptr)) {
    return base::Failf("encode PNG: {}", image.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, in.pixels.data(), 0, nullptr)) {
    return base::Failf("encode PNG: {}", image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace ombrel::platform
