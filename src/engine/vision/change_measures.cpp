#include "engine/vision/change_measures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include <emmintrin.h>  // SSE2: part of every x86-64 processor

#include "engine/vision/image_ops.h"
#include "engine/vision/resize.h"

namespace ombrel::vision {

base::Result<int64_t> materiallyChangedPixelCount(const Image* prev, const Image* cur,
                                                  int delta) {
  if (!prev || !cur) return base::Failf("watcher image is required");
  const Bounds a = BoundsOf(*prev), b = BoundsOf(*cur);
  if (!(a == b)) {
    return base::Failf("watcher image bounds differ: previous={} current={}", FormatBounds(a), FormatBounds(b));
  }
  if (a.Empty()) return base::Failf("watcher image bounds are empty");
  const size_t n = static_cast<size_t>(a.Width() * a.Height());
  if (prev->Pixels.size() < n * 4 || cur->Pixels.size() < n * 4) {
    return base::Failf("watcher image RGB conversion failed");
  }
  const uint8_t* p = prev->Pixels.data();
  const uint8_t* c = cur->Pixels.data();
  int64_t changed = 0;
  size_t i = 0;
  if (delta >= 1 && delta <= 255) {
    // Four pixels at a time: a pixel counts when some colour byte of |prev - cur| reaches
    // delta, that is when (|prev - cur| - (delta - 1)), saturated at 0, is not all zero.
    // Pixels changed for each 4-bit mask of unchanged ones (a table: without a popcnt
    // instruction in the baseline, std::popcount is a library call).
    static constexpr int kChangedInMask[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};
    const __m128i below = _mm_set1_epi8(static_cast<char>(delta - 1));
    const __m128i colour = _mm_set1_epi32(0x00ffffff);
    for (; i + 4 <= n; i += 4, p += 16, c += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
      const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      const __m128i over = _mm_and_si128(_mm_subs_epu8(diff, below), colour);
      const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(over, _mm_setzero_si128())));
      changed += kChangedInMask[same];
    }
  }
  for (; i < n; ++i, p += 4, c += 4) {
    const int dr = std::abs(p[0] - c[0]), dg = std::abs(p[1] - c[1]), db = std::abs(p[2] - c[2]);
    changed += std::max({dr, dg, db}) >= delta ? 1 : 0;
  }
  return changed;
}

base::Result<double> materiallyChangedPixelPercent(const Image* prev, const Image* cur,
                                                   int delta) {
  const int64_t changed = TRY(materiallyChangedPixelCount(prev, cur, delta));
  return static_cast<double>(changed) * 100.0 / static_cast<double>(prev->Width * prev->Height);
}

namespace {

constexpr int kHashSide = 64;

// cos((2x + 1) u pi / 2N) for the first 8 frequencies.
const std::array<std::array<double, kHashSide>, 8>& DctTable() {
  static const auto table = [] {
    std::array<std::array<double, kHashSide>, 8> t{};
    for (int u = 0; u < 8; ++u) {
      for (int x = 0; x < kHashSide; ++x) {
        t[u][x] = std::cos((2.0 * x + 1.0) * u * std::numbers::pi / (2.0 * kHashSide));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

base::Result<uint64_t> computePHash(const Image* img) {
  if (!img || img->Width <= 0 || img->Height <= 0) return base::Failf("perceptual hash: image is required");
  const Image small = ResizeBilinear(*img, kHashSide, kHashSide);
  std::vector<double> grey(kHashSide * kHashSide);
  for (int i = 0; i < kHashSide * kHashSide; ++i) {
    const uint8_t* p = small.Pixels.data() + i * 4;
    grey[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  // Only the 8 x 8 lowest frequencies are needed: rows first, then columns.
  const auto& cos = DctTable();
  std::vector<double> rows(kHashSide * 8);
  for (int y = 0; y < kHashSide; ++y) {
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < kHashSide; ++x) s += grey[y * kHashSide + x] * cos[u][x];
      rows[y * 8 + u] = s;
    }
  }
  std::array<double, 64> coef{};
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < kHashSide; ++y) s += rows[y * 8 + u] * cos[v][y];
      coef[v * 8 + u] = s;
    }
  }
  std::array<double, 64> sorted = coef;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[31] + sorted[32]) / 2.0;
  uint64_t hash = 0;
  for (int i = 0; i < 64; ++i) {
    if (coef[i] > median) hash |= uint64_t{1} << (63 - i);
  }
  return hash;
}

int HashDistance(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

}  // namespace ombrel::vision
