#include "app/actionlog/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace ombrel::app {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// No object with a destructor lives across the setjmp: the library's errors jump back here.
bool Compress(const uint8_t* rgb, JDIMENSION width, JDIMENSION height, int quality, unsigned char** out,
              unsigned long* size, char* message) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

base::Result<std::string> EncodeJPEG(const engine::Image& img, int quality) {
  if (img.Width <= 0 || img.Height <= 0 || img.Width > JPEG_MAX_DIMENSION || img.Height > JPEG_MAX_DIMENSION) {
    return base::Failf("image of {}x{} cannot be encoded", img.Width, img.Height);
  }
  const size_t pixels = static_cast<size_t>(img.Width) * static_cast<size_t>(img.Height);
  if (img.Pixels.size() != pixels * 4) return base::Failf("image holds {} bytes, not {}", img.Pixels.size(), pixels * 4);
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    rgb[i * 3] = img.Pixels[i * 4];
    rgb[i * 3 + 1] = img.Pixels[i * 4 + 1];
    rgb[i * 3 + 2] = img.Pixels[i * 4 + 2];
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = Compress(rgb.data(), static_cast<JDIMENSION>(img.Width), static_cast<JDIMENSION>(img.Height),
                           quality, &out, &size, message);
  std::string bytes;
  if (ok && out) bytes.assign(reinterpret_cast<const char*>(out), size);
  std::free(out);
  if (!ok) return base::Failf("{}", message);
  return bytes;
}

}  // namespace ombrel::app
