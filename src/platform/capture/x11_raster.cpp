#include "platform/capture/x11_raster.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <emmintrin.h>  // SSE2: part of every x86-64 processor

namespace ombrel::platform::capture {
namespace {

int MaskShift(unsigned long mask) { return mask == 0 ? 0 : std::countr_zero(mask); }
int MaskBits(unsigned long mask) { return std::popcount(mask); }

uint8_t Channel(unsigned long pixel, unsigned long mask, int shift, int bits) {
  if (mask == 0 || bits == 0) return 0;
  unsigned long v = (pixel & mask) >> shift;
  if (bits == 8) return static_cast<uint8_t>(v);
  return static_cast<uint8_t>(v * 255 / ((1UL << bits) - 1));
}

}  // namespace

DisplayPtr OpenCaptureDisplay() {
  return DisplayPtr(OpenXDisplay(nullptr));
}

void CopyXImage(const XImage& image, Raster& out, int64_t dx, int64_t dy) {
  const int64_t w = std::min<int64_t>(image.width, out.width - dx);
  const int64_t h = std::min<int64_t>(image.height, out.height - dy);
  if (w <= 0 || h <= 0) return;
  const bool fast = image.bits_per_pixel == 32 && image.red_mask == 0xff0000 &&
                    image.green_mask == 0xff00 && image.blue_mask == 0xff &&
                    image.byte_order == LSBFirst;
  const int rs = MaskShift(image.red_mask), gs = MaskShift(image.green_mask),
            bs = MaskShift(image.blue_mask);
  const int rb = MaskBits(image.red_mask), gb = MaskBits(image.green_mask),
            bb = MaskBits(image.blue_mask);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* dst = out.pixels.data() + ((dy + y) * out.width + dx) * 4;
    if (fast) {
      const auto* src = reinterpret_cast<const uint8_t*>(image.data) + y * image.bytes_per_line;
      int64_t x = 0;
      // Four pixels at a time: 0xXXRRGGBB words become 0xFFBBGGRR (bytes R, G, B, 255).
      const __m128i green = _mm_set1_epi32(0x0000ff00), low = _mm_set1_epi32(0xff),
                    opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
      for (; x + 4 <= w; x += 4, src += 16, dst += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
        const __m128i q = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), opaque), _mm_or_si128(r, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), q);
      }
      for (; x < w; ++x) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
        dst += 4;
        src += 4;
      }
      continue;
    }
    for (int64_t x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(const_cast<XImage*>(&image), static_cast<int>(x),
                                  static_cast<int>(y));
      dst[0] = Channel(p, image.red_mask, rs, rb);
      dst[1] = Channel(p, image.green_mask, gs, gb);
      dst[2] = Channel(p, image.blue_mask, bs, bb);
      dst[3] = 255;
      dst += 4;
    }
  }
}

base::Result<Raster> GrabRoot(Display* d, Window root, int64_t x, int64_t y, int64_t w,
                              int64_t h) {
  if (w <= 0 || h <= 0) return base::Failf("invalid grab size: {}x{}", w, h);
  XWindowAttributes attr{};
  if (!XGetWindowAttributes(d, root, &attr)) return base::Failf("read the root window failed");
  Raster out{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)};
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  const int64_t cx0 = std::max<int64_t>(x, 0), cy0 = std::max<int64_t>(y, 0);
  const int64_t cx1 = std::min<int64_t>(x + w, attr.width);
  const int64_t cy1 = std::min<int64_t>(y + h, attr.height);
  if (cx1 <= cx0 || cy1 <= cy0) return out;
  XImage* img = XGetImage(d, root, static_cast<int>(cx0), static_cast<int>(cy0),
                          static_cast<unsigned>(cx1 - cx0), static_cast<unsigned>(cy1 - cy0),
                          AllPlanes, ZPixmap);
  if (!img) return base::Failf("XGetImage of the root window failed");
  CopyXImage(*img, out, cx0 - x, cy0 - y);
  XDestroyImage(img);
  return out;
}

std::string DisplayHost(const char* name) {
  if (!name) return "";
  std::string s(name);
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return "";
  std::string host = s.substr(0, colon);
  if (host == "unix") return "";
  return host;
}

}  // namespace ombrel::platform::capture
