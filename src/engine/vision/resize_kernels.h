// The passes of the Lanczos-3 resize, shared by its SSE2 and AVX2 forms.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/vision/image.h"

namespace ombrel::vision::resize_detail {

inline constexpr int kPrecisionBits = 22;  // fixed-point weights: sums stay within 32 bits per tap

// For each output index: the first source index and the fixed-point weights of its taps.
struct Taps {
  std::vector<int64_t> first;
  std::vector<int> count;
  std::vector<int32_t> weights;  // out_size * max_taps
  int max_taps = 0;
};

// Whether this processor runs the AVX2 passes (read once).
bool UseAVX2();
// Output rows y0 to y1 (exclusive) of the resize into out (their first byte), the same bytes
// as the SSE2 passes give.
void ResizeRowsAVX2(const uint8_t* src, int64_t src_w, const Taps& h, const Taps& v, int64_t width, int64_t y0,
                    int64_t y1, uint8_t* out);
// The resize through the SSE2 passes only (what a processor without AVX2 runs).
Image ResizeLanczos3SSE2(const Image& src, int64_t width, int64_t height);

}  // namespace ombrel::vision::resize_detail
