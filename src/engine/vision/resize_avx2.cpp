// The resize eight single-precision lanes wide, in one sweep down the output: each source row
// is filtered across once, into a ring of as many rows as the vertical filter has taps, kept
// as the whole numbers the portable form stores in its 8-bit intermediate image; each output
// row is then filtered down from the ring. Every lane does the portable form's multiplies and
// adds in the same order (no fused multiply-add), so the bytes are the same.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/vision/resize_kernels.h"

namespace ombrel::vision::resize_detail {

bool UseAVX2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

namespace {

std::vector<float> FloatWeights(const Taps& t) {
  std::vector<float> wf(t.weights.size());
  for (size_t i = 0; i < wf.size(); ++i) wf[i] = static_cast<float>(t.weights[i]) / (1 << kPrecisionBits);
  return wf;
}

// Across: per output pixel and pair of taps, the even tap's weight four times, then the odd
// one's (0 past the pixel's taps). The low half of a sum gathers the even taps and the high
// half the odd ones, as the portable form's two chains do; a missing odd tap adds 0 times a
// finite value, which leaves its chain exactly as it was.
struct Across {
  std::vector<float> w;
  int pairs = 0;
};

Across AcrossWeights(const Taps& h, int64_t width) {
  const std::vector<float> wf = FloatWeights(h);
  Across a;
  a.pairs = (h.max_taps + 1) / 2;
  a.w.assign(static_cast<size_t>(width * a.pairs * 8), 0.0f);
  for (int64_t ox = 0; ox < width; ++ox) {
    for (int k = 0; k < h.count[ox]; ++k) {
      float* lanes = &a.w[static_cast<size_t>((ox * a.pairs + k / 2) * 8 + (k % 2) * 4)];
      std::fill_n(lanes, 4, wf[static_cast<size_t>(ox * h.max_taps + k)]);
    }
  }
  return a;
}

__attribute__((target("avx2"))) void FilterRowAcross(const uint8_t* in, int64_t src_w, const Taps& h,
                                                      const Across& a, int64_t width, float* wide, float* dst) {
  int64_t i = 0;
  for (; i + 8 <= src_w * 4; i += 8) {
    const __m128i b8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(wide + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b8)));
  }
  for (; i < src_w * 4; ++i) wide[i] = in[i];
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i top = _mm_set1_epi32(255);
  for (int64_t ox = 0; ox < width; ++ox) {
    const float* s = wide + h.first[ox] * 4;
    const float* w = a.w.data() + ox * a.pairs * 8;
    const int steps = (h.count[ox] + 1) / 2;
    __m256 acc = _mm256_setzero_ps();
    for (int j = 0; j < steps; ++j) {
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + j * 8), _mm256_loadu_ps(s + j * 8)));
    }
    const __m128 sum = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    // The 8-bit intermediate's value: rounded half up, clipped to 0..255.
    const __m128i q = _mm_min_epi32(_mm_cvttps_epi32(_mm_max_ps(_mm_add_ps(sum, half), _mm_setzero_ps())), top);
    _mm_storeu_ps(dst + ox * 4, _mm_cvtepi32_ps(q));
  }
}

// Rounded half up, negative lobes clipped to 0.
__attribute__((target("avx2"))) inline __m256i Quantise(__m256 a) {
  return _mm256_cvttps_epi32(_mm256_max_ps(_mm256_add_ps(a, _mm256_set1_ps(0.5f)), _mm256_setzero_ps()));
}

}  // namespace

__attribute__((target("avx2"))) void ResizeRowsAVX2(const uint8_t* src, int64_t src_w, const Taps& h,
                                                     const Taps& v, int64_t width, int64_t y0, int64_t y1,
                                                     uint8_t* out) {
  const Across across = AcrossWeights(h, width);
  const std::vector<float> wv = FloatWeights(v);
  const int ring_rows = v.max_taps;
  const int64_t stride = width * 4;
  std::vector<float> ring(static_cast<size_t>(ring_rows * stride));
  std::vector<int64_t> held(static_cast<size_t>(ring_rows), -1);
  // The widened source row, with one zero pixel after it for an odd tap read past the end.
  std::vector<float> wide(static_cast<size_t>((src_w + 2) * 4), 0.0f);
  std::vector<const float*> rows(static_cast<size_t>(ring_rows));
  for (int64_t y = y0; y < y1; ++y) {
    const float* w = wv.data() + y * v.max_taps;
    const int n = v.count[y];
    for (int k = 0; k < n; ++k) {
      const int64_t r = v.first[y] + k;
      const size_t slot = static_cast<size_t>(r % ring_rows);
      float* row = ring.data() + slot * stride;
      if (held[slot] != r) {
        FilterRowAcross(src + r * src_w * 4, src_w, h, across, width, wide.data(), row);
        held[slot] = r;
      }
      rows[k] = row;
    }
    uint8_t* dst = out + (y - y0) * stride;
    int64_t i = 0;
    for (; i + 32 <= stride; i += 32) {
      // Four named sums, so that they stay in registers across the taps.
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      for (int k = 0; k < n; ++k) {
        const __m256 wk = _mm256_broadcast_ss(w + k);
        const float* r = rows[k] + i;
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(wk, _mm256_loadu_ps(r)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 24)));
      }
      const __m256i q[4] = {Quantise(a0), Quantise(a1), Quantise(a2), Quantise(a3)};
      // The packs work within 128-bit lanes: the 32 bytes are put back in order afterwards.
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
      const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), ordered);
    }
    for (; i < stride; ++i) {
      float acc = 0;
      for (int k = 0; k < n; ++k) acc += w[k] * rows[k][i];
      dst[i] = static_cast<uint8_t>(std::clamp(acc + 0.5f, 0.0f, 255.0f));
    }
  }
}

}  // namespace ombrel::vision::resize_detail
