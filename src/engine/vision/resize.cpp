#include "engine/vision/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ombrel::vision {
namespace {

constexpr double kSupport = 3.0;
constexpr int kPrecisionBits = 22;  // fixed-point weights: sums stay within 32 bits per tap

double Sinc(double x) {
  if (x == 0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) {
  if (x <= -kSupport || x >= kSupport) return 0.0;
  return Sinc(x) * Sinc(x / kSupport);
}

// For each output index: the first source index and the fixed-point weights of its taps.
struct Taps {
  std::vector<int64_t> first;
  std::vector<int> count;
  std::vector<int32_t> weights;  // out_size * max_taps
  int max_taps = 0;
};

Taps ComputeTaps(int64_t in_size, int64_t out_size) {
  const double scale = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double filter_scale = std::max(1.0, scale);
  const double support = kSupport * filter_scale;
  Taps t;
  t.max_taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<size_t>(out_size * t.max_taps), 0);
  std::vector<double> w(t.max_taps);
  for (int64_t i = 0; i < out_size; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(centre - support + 0.5));
    int64_t hi = std::min<int64_t>(in_size, static_cast<int64_t>(centre + support + 0.5));
    int n = static_cast<int>(std::min<int64_t>(hi - lo, t.max_taps));
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      w[k] = Lanczos3((static_cast<double>(lo + k) - centre + 0.5) / filter_scale);
      sum += w[k];
    }
    t.first[i] = lo;
    t.count[i] = n;
    for (int k = 0; k < n; ++k) {
      const double v = sum != 0 ? w[k] / sum : 0;
      t.weights[static_cast<size_t>(i * t.max_taps + k)] =
          static_cast<int32_t>(std::lround(v * (1 << kPrecisionBits)));
    }
  }
  return t;
}

inline uint8_t Clip(int32_t acc) {
  acc = (acc + (1 << (kPrecisionBits - 1))) >> kPrecisionBits;
  return static_cast<uint8_t>(std::clamp<int32_t>(acc, 0, 255));
}

// The two passes: 32-bit integer multiply-adds (the weights' 22 bits times 8-bit values stay
// within 31 bits, negative lobes included).
void HorizontalPass(const uint8_t* src, int64_t src_w,
                                                                       int64_t rows, const Taps& h,
                                                                       int64_t width, uint8_t* mid) {
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* row = src + y * src_w * 4;
    uint8_t* dst = mid + y * width * 4;
    for (int64_t x = 0; x < width; ++x) {
      const int32_t* w = h.weights.data() + x * h.max_taps;
      const uint8_t* s = row + h.first[x] * 4;
      int32_t acc[4] = {0, 0, 0, 0};
      const int n = h.count[x];
      for (int k = 0; k < n; ++k, s += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = Clip(acc[c]);
    }
  }
}

void VerticalPass(const uint8_t* mid, int64_t stride,
                                                                     const Taps& v, int64_t height,
                                                                     uint8_t* out) {
  std::vector<int32_t> acc(static_cast<size_t>(stride));
  for (int64_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = v.weights.data() + y * v.max_taps;
    for (int k = 0; k < v.count[y]; ++k) {
      const uint8_t* s = mid + (v.first[y] + k) * stride;
      const int32_t wk = w[k];
      int32_t* a = acc.data();
      for (int64_t i = 0; i < stride; ++i) a[i] += wk * s[i];
    }
    uint8_t* dst = out + y * stride;
    for (int64_t i = 0; i < stride; ++i) dst[i] = Clip(acc[i]);
  }
}

}  // namespace

Image ResizeLanczos3(const Image& src, int64_t width, int64_t height) {
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
  Image out;
  out.Width = width;
  out.Height = height;
  if (src.Width <= 0 || src.Height <= 0) {
    out.Pixels.assign(static_cast<size_t>(width * height * 4), 0);
    return out;
  }
  // Horizontal pass into an 8-bit intermediate of the source's height, then vertical.
  const Taps h = ComputeTaps(src.Width, width);
  std::vector<uint8_t> mid(static_cast<size_t>(width * src.Height * 4));
  HorizontalPass(src.Pixels.data(), src.Width, src.Height, h, width, mid.data());
  const Taps v = ComputeTaps(src.Height, height);
  out.Pixels.resize(static_cast<size_t>(width * height * 4));
  VerticalPass(mid.data(), width * 4, v, height, out.Pixels.data());
  return out;
}

Image ResizeBilinear(const Image& src, int64_t width, int64_t height) {
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
  Image out;
  out.Width = width;
  out.Height = height;
  out.Pixels.assign(static_cast<size_t>(width * height * 4), 0);
  if (src.Width <= 0 || src.Height <= 0) return out;
  const double sx = static_cast<double>(src.Width) / width;
  const double sy = static_cast<double>(src.Height) / height;
  for (int64_t y = 0; y < height; ++y) {
    double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(src.Height - 1));
    int64_t y0 = static_cast<int64_t>(fy), y1 = std::min(y0 + 1, src.Height - 1);
    double ty = fy - y0;
    for (int64_t x = 0; x < width; ++x) {
      double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(src.Width - 1));
      int64_t x0 = static_cast<int64_t>(fx), x1 = std::min(x0 + 1, src.Width - 1);
      double tx = fx - x0;
      const uint8_t* p00 = src.Pixels.data() + (y0 * src.Width + x0) * 4;
      const uint8_t* p01 = src.Pixels.data() + (y0 * src.Width + x1) * 4;
      const uint8_t* p10 = src.Pixels.data() + (y1 * src.Width + x0) * 4;
      const uint8_t* p11 = src.Pixels.data() + (y1 * src.Width + x1) * 4;
      uint8_t* d = out.Pixels.data() + (y * width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        double top = p00[c] + (p01[c] - p00[c]) * tx;
        double bot = p10[c] + (p11[c] - p10[c]) * tx;
        d[c] = static_cast<uint8_t>(std::lround(top + (bot - top) * ty));
      }
    }
  }
  return out;
}

}  // namespace ombrel::vision
