// Vision: one watcher-sized round of work on a full-HD desktop: a 1920 x 1080 capture through
// the duplicating provider, the resize to 1280 x 720, the perceptual hash and the changed-pixel
// share against the previous frame (goal: 15 ms median together). The capture part needs an X
// display of at least 1920 x 1080:
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/vision_bench
// Before each iteration a corner of the screen changes colour, so each capture takes a new
// frame. The goal is judged on the counter median_ms.
//
// Figures (median_ms of the whole round; same machine, same minutes; the machine is shared,
// so the load average is given):
// | build                                         | load  | capture+resize+hash+share | resize | share |
// |-----------------------------------------------|-------|---------------------------|--------|-------|
// | before: SSE2 resize, scalar copies and share  | 17-23 | 58-68 ms                  | 26-34  | 5.7-6 |
// | after: AVX2 ring resize in bands, SIMD copies | 15-16 | 13.3-14.9 ms              | 7-8.7  | 0.9-1.3 |
// | after, heavier load                           | 25-28 | 16.6-17.8 ms              |        |       |
// The resize's CPU time on the calling thread is about 6 ms (about 35 ms before); BM_ResizeSSE2
// is the portable form, which runs without AVX2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/vision/change_measures.h"
#include "engine/vision/image_ops.h"
#include "engine/vision/resize.h"
#include "engine/vision/resize_kernels.h"
#include "engine/vision/screen_capture.h"
// Last: Xlib's macros (Status, Success) would break the records above.
#include <X11/Xlib.h>

namespace {

using namespace ombrel;

vision::Image Desktop() {
  vision::Image img = vision::NewImage({0, 0, 1920, 1080});
  for (size_t i = 0; i < img.Pixels.size(); ++i) img.Pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return img;
}

// The time since t0 as the iteration's time; returns it in milliseconds. (The medians are
// taken here: the library's repetitions abort now and then on this version.)
double Lap(benchmark::State& state, std::chrono::steady_clock::time_point t0) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetIterationTime(s);
  return s * 1000;
}
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Paints a small square of the root window a new colour each call.
class ScreenTicker {
 public:
  ScreenTicker() : d_(XOpenDisplay(nullptr)) {
    if (d_) gc_ = XCreateGC(d_, DefaultRootWindow(d_), 0, nullptr);
  }
  ~ScreenTicker() {
    if (d_) {
      XFreeGC(d_, gc_);
      XCloseDisplay(d_);
    }
  }
  bool ok() const { return d_ != nullptr; }
  void Tick() {
    XSetForeground(d_, gc_, (++n_ * 0x10101) & 0xffffff);
    XFillRectangle(d_, DefaultRootWindow(d_), gc_, 0, 0, 16, 16);
    XSync(d_, False);
  }

 private:
  Display* d_;
  GC gc_{};
  unsigned long n_ = 0;
};

void BM_CaptureResizeHashShare(benchmark::State& state) {
  ScreenTicker ticker;
  auto provider = vision::NewX11ScreenCaptureProvider();
  if (!ticker.ok() || !provider) {
    state.SkipWithError("needs an X display");
    return;
  }
  vision::Image prev = Desktop();
  std::vector<double> ms;
  for (auto _ : state) {
    ticker.Tick();
    const auto t0 = std::chrono::steady_clock::now();
    auto img = (*provider)->CaptureRegionImage({0, 0, 1920, 1080});
    if (!img) {
      std::fprintf(stderr, "capture failed: %s\n", img.error().Message().c_str());
      state.SkipWithError(img.error().Message().c_str());
      return;
    }
    vision::Image small = vision::ResizeLanczos3(*img, 1280, 720);
    benchmark::DoNotOptimize(vision::computePHash(&small));
    img->X = img->Y = 0;
    benchmark::DoNotOptimize(vision::materiallyChangedPixelPercent(&prev, &*img, vision::kChangedChannelDelta));
    prev = std::move(*img);
    ms.push_back(Lap(state, t0));
  }
  state.counters["median_ms"] = Median(ms);
}
BENCHMARK(BM_CaptureResizeHashShare)->Unit(benchmark::kMillisecond)->Iterations(100)->UseManualTime();

// The same work without the display: resize, hash and share of two in-memory frames.
void BM_ResizeHashShare(benchmark::State& state) {
  vision::Image a = Desktop(), b = Desktop();
  b.Pixels[4] ^= 0xff;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    vision::Image small = vision::ResizeLanczos3(b, 1280, 720);
    benchmark::DoNotOptimize(vision::computePHash(&small));
    benchmark::DoNotOptimize(vision::materiallyChangedPixelPercent(&a, &b, vision::kChangedChannelDelta));
    ms.push_back(Lap(state, t0));
  }
  state.counters["median_ms"] = Median(ms);
}
BENCHMARK(BM_ResizeHashShare)->Unit(benchmark::kMillisecond)->Iterations(100)->UseManualTime();

// The parts alone.
void BM_Resize(benchmark::State& state) {
  vision::Image a = Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(vision::ResizeLanczos3(a, 1280, 720));
}
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);
// The portable passes (what runs without AVX2; the form before the wide one).
void BM_ResizeSSE2(benchmark::State& state) {
  vision::Image a = Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(vision::resize_detail::ResizeLanczos3SSE2(a, 1280, 720));
}
BENCHMARK(BM_ResizeSSE2)->Unit(benchmark::kMillisecond);
void BM_Hash(benchmark::State& state) {
  vision::Image a = vision::ResizeLanczos3(Desktop(), 1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(vision::computePHash(&a));
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);
void BM_Share(benchmark::State& state) {
  vision::Image a = Desktop(), b = Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(vision::materiallyChangedPixelPercent(&a, &b, 12));
}
BENCHMARK(BM_Share)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
