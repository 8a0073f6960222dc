#include "engine/vision/resize.h"
#include "engine/vision/resize_kernels.h"
#include "base/errors/barrier.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <thread>
#include <vector>

#include <emmintrin.h>  // SSE2: part of every x86-64 processor

namespace ombrel::vision {
namespace {

using resize_detail::Taps;

constexpr double kSupport = 3.0;

double Sinc(double x) {
  if (x == 0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) {
  if (x <= -kSupport || x >= kSupport) return 0.0;
  return Sinc(x) * Sinc(x / kSupport);
}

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
          static_cast<int32_t>(std::lround(v * (1 << resize_detail::kPrecisionBits)));
    }
  }
  return t;
}

inline uint8_t ClipFloat(float v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Sixteen bytes (four pixels) widened to four registers of single precision.
inline void Widen16(const uint8_t* p, __m128 out[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
  out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}

// Rounds half up and saturates one pixel's four channels to bytes (negative lobes clip to 0).
inline void Store4(__m128 acc, uint8_t* dst) {
  const __m128i q = _mm_cvttps_epi32(_mm_max_ps(_mm_add_ps(acc, _mm_set1_ps(0.5f)), _mm_setzero_ps()));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_packs_epi32(q, q));
  const int32_t word = _mm_cvtsi128_si32(packed);
  std::memcpy(dst, &word, 4);
}

// The horizontal pass: each source row is widened once to single precision, then each
// output pixel is one multiply-add of its four channels per tap, in two chains for latency.
void HorizontalPass(const uint8_t* src, int64_t src_w, int64_t rows, const Taps& h, int64_t width,
                    uint8_t* mid) {
  std::vector<float> wf(h.weights.size());
  for (size_t i = 0; i < wf.size(); ++i) wf[i] = static_cast<float>(h.weights[i]) / (1 << resize_detail::kPrecisionBits);
  std::vector<float> row(static_cast<size_t>(src_w) * 4);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* in = src + y * src_w * 4;
    int64_t x = 0;
    for (; x + 4 <= src_w; x += 4) {
      __m128 px[4];
      Widen16(in + x * 4, px);
      for (int j = 0; j < 4; ++j) _mm_storeu_ps(&row[static_cast<size_t>((x + j) * 4)], px[j]);
    }
    for (int64_t i = x * 4; i < src_w * 4; ++i) row[static_cast<size_t>(i)] = in[i];
    uint8_t* dst = mid + y * width * 4;
    for (int64_t ox = 0; ox < width; ++ox) {
      const float* w = wf.data() + ox * h.max_taps;
      const float* s = row.data() + h.first[ox] * 4;
      __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
      const int n = h.count[ox];
      int k = 0;
      for (; k + 1 < n; k += 2) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(s + k * 4)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(w[k + 1]), _mm_loadu_ps(s + (k + 1) * 4)));
      }
      if (k < n) a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(s + k * 4)));
      Store4(_mm_add_ps(a0, a1), dst + ox * 4);
    }
  }
}

void VerticalPass(const uint8_t* mid, int64_t stride, const Taps& v, int64_t height, uint8_t* out) {
  std::vector<float> wf(v.weights.size());
  for (size_t i = 0; i < wf.size(); ++i) wf[i] = static_cast<float>(v.weights[i]) / (1 << resize_detail::kPrecisionBits);
  std::vector<const uint8_t*> rows(static_cast<size_t>(v.max_taps));
  const __m128 half = _mm_set1_ps(0.5f);
  for (int64_t y = 0; y < height; ++y) {
    const float* w = wf.data() + y * v.max_taps;
    const int n = v.count[y];
    for (int k = 0; k < n; ++k) rows[k] = mid + (v.first[y] + k) * stride;
    uint8_t* dst = out + y * stride;
    int64_t i = 0;
    for (; i + 16 <= stride; i += 16) {
      __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      for (int k = 0; k < n; ++k) {
        __m128 px[4];
        Widen16(rows[k] + i, px);
        const __m128 wk = _mm_set1_ps(w[k]);
        for (int j = 0; j < 4; ++j) acc[j] = _mm_add_ps(acc[j], _mm_mul_ps(wk, px[j]));
      }
      // Round half up, then saturate to bytes (negative lobes clip to 0).
      __m128i q[4];
      for (int j = 0; j < 4; ++j) q[j] = _mm_cvttps_epi32(_mm_max_ps(_mm_add_ps(acc[j], half), _mm_setzero_ps()));
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packed);
    }
    for (; i < stride; ++i) {
      float acc = 0;
      for (int k = 0; k < n; ++k) acc += w[k] * rows[k][i];
      dst[i] = ClipFloat(acc);
    }
  }
}

}  // namespace

namespace {

// Up to four bands for images of half a million pixels or more, never more than half the
// processors, and at least 64 rows each.
int64_t ResizeBands(int64_t pixels, int64_t rows) {
  if (pixels < 512 * 1024) return 1;
  const int64_t cpus = std::max<int64_t>(1, std::thread::hardware_concurrency() / 2);
  return std::clamp<int64_t>(std::min<int64_t>(cpus, rows / 64), 1, 4);
}

Image Resize(const Image& src, int64_t width, int64_t height, bool avx2) {
  width = std::max<int64_t>(1, width);
  height = std::max<int64_t>(1, height);
  Image out;
  out.Width = width;
  out.Height = height;
  if (src.Width <= 0 || src.Height <= 0) {
    out.Pixels.assign(static_cast<size_t>(width * height * 4), 0);
    return out;
  }
  // Horizontal pass into an 8-bit intermediate of the source's height, then vertical. Sums are
  // single precision (SSE2) over the fixed-point weights: at most one level from exact sums.
  // Where the processor has AVX2 the same sums run eight lanes wide, in the same order and
  // without fused multiply-adds, so both give the same bytes.
  const Taps h = ComputeTaps(src.Width, width);
  const Taps v = ComputeTaps(src.Height, height);
  out.Pixels.resize(static_cast<size_t>(width * height * 4));
  if (avx2) {
    // A large image is cut into bands of output rows, one thread each (this one takes the
    // first): every row is computed exactly as alone, so the bytes do not depend on the cut.
    const int64_t bands = ResizeBands(width * height, height);
    const int64_t per = (height + bands - 1) / bands;
    auto band = [&](int64_t y0) {
      const int64_t y1 = std::min(height, y0 + per);
      resize_detail::ResizeRowsAVX2(src.Pixels.data(), src.Width, h, v, width, y0, y1,
                                    out.Pixels.data() + y0 * width * 4);
    };
    std::vector<std::jthread> helpers;
    for (int64_t y0 = per; y0 < height; y0 += per) helpers.push_back(base::JThread("Vision", [&band, y0] { band(y0); }));
    band(0);
  } else {
    std::vector<uint8_t> mid(static_cast<size_t>(width * src.Height * 4));
    HorizontalPass(src.Pixels.data(), src.Width, src.Height, h, width, mid.data());
    VerticalPass(mid.data(), width * 4, v, height, out.Pixels.data());
  }
  return out;
}

}  // namespace

Image ResizeLanczos3(const Image& src, int64_t width, int64_t height) {
  return Resize(src, width, height, resize_detail::UseAVX2());
}

Image resize_detail::ResizeLanczos3SSE2(const Image& src, int64_t width, int64_t height) {
  return Resize(src, width, height, false);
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
