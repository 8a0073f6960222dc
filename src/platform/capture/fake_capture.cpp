#include "platform/capture/fake_capture.h"

#include <algorithm>

namespace ombrel::platform::capture {

FakeDesktop FakeDesktop::Filled(CaptureBounds bounds, uint8_t r, uint8_t g, uint8_t b) {
  FakeDesktop d{bounds, Raster{bounds.Width(), bounds.Height(), {}}};
  d.pixels.pixels.resize(static_cast<size_t>(bounds.Width() * bounds.Height() * 4));
  for (size_t i = 0; i < d.pixels.pixels.size(); i += 4) {
    d.pixels.pixels[i] = r;
    d.pixels.pixels[i + 1] = g;
    d.pixels.pixels[i + 2] = b;
    d.pixels.pixels[i + 3] = 255;
  }
  return d;
}

void FakeDesktop::Set(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = pixels.pixels.data() + ((y - bounds.y0) * pixels.width + (x - bounds.x0)) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

Raster FakeDesktop::Cut(int64_t x, int64_t y, int64_t w, int64_t h) const {
  Raster out{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)};
  for (int64_t row = 0; row < h; ++row) {
    for (int64_t col = 0; col < w; ++col) {
      const int64_t sx = x + col, sy = y + row;
      if (sx < bounds.x0 || sx >= bounds.x1 || sy < bounds.y0 || sy >= bounds.y1) continue;
      const uint8_t* s = pixels.pixels.data() + ((sy - bounds.y0) * pixels.width + (sx - bounds.x0)) * 4;
      std::copy(s, s + 4, out.pixels.data() + (row * w + col) * 4);
    }
  }
  return out;
}

namespace {

class FakeDuplicator final : public OutputDuplicator {
 public:
  FakeDuplicator(std::shared_ptr<FakeDuplicationScript> s, CaptureBounds b)
      : s_(std::move(s)), b_(b) {}
  base::Result<CaptureBounds> Bounds() override { return b_; }
  void SetPointerDrawing(bool, bool) override {}
  base::Error AcquireNextFrame(int timeout_ms, bool current, Raster& into) override {
    std::lock_guard lk(s_->mu);
    ++s_->acquire_calls;
    if (!current) s_->waits_ms.push_back(timeout_ms);
    if (!s_->acquire_errors.empty()) {
      DuplicationCode c = s_->acquire_errors.front();
      s_->acquire_errors.pop_front();
      return DuplicationFailure("AcquireNextFrame", c);
    }
    if (!current && !s_->changing) {
      if (s_->new_frames == 0) return DuplicationFailure("AcquireNextFrame", DuplicationCode::kWaitTimeout);
      --s_->new_frames;
    }
    into = s_->desktop.Cut(b_.x0, b_.y0, b_.Width(), b_.Height());
    return {};
  }

 private:
  std::shared_ptr<FakeDuplicationScript> s_;
  CaptureBounds b_;
};

class FakeDevice final : public DuplicationDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDuplicationScript> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<OutputDuplicator>> DuplicateOutput(unsigned index) override {
    std::lock_guard lk(s_->mu);
    ++s_->duplicate_calls;
    if (index >= s_->outputs.size()) return base::Fail(DuplicationFailure("EnumOutputs", DuplicationCode::kNotFound));
    auto& errs = s_->duplicate_errors[index];
    if (!errs.empty()) {
      DuplicationCode c = errs.front();
      errs.pop_front();
      return base::Fail(DuplicationFailure("DuplicateOutput", c));
    }
    return std::unique_ptr<OutputDuplicator>(new FakeDuplicator(s_, s_->outputs[index]));
  }

 private:
  std::shared_ptr<FakeDuplicationScript> s_;
};

}  // namespace

base::Result<std::unique_ptr<DuplicationDevice>> FakeDuplication::CreateDevice() {
  std::lock_guard lk(s_->mu);
  ++s_->devices_created;
  if (s_->create_device_error) {
    return base::Fail(DuplicationFailure("open the display", *s_->create_device_error));
  }
  return std::unique_ptr<DuplicationDevice>(new FakeDevice(s_));
}

std::vector<CaptureBounds> FakeGrab::Monitors() {
  std::lock_guard lk(s_->mu);
  return s_->monitors;
}
std::pair<int64_t, int64_t> FakeGrab::PrimarySize() {
  std::lock_guard lk(s_->mu);
  return s_->primary;
}
base::Result<Raster> FakeGrab::Grab(int64_t x, int64_t y, int64_t w, int64_t h) {
  std::lock_guard lk(s_->mu);
  ++s_->grabs;
  if (s_->fail) return base::Failf("BitBlt failed");
  return s_->desktop.Cut(x, y, w, h);
}
bool FakeGrab::RemoteSession() {
  std::lock_guard lk(s_->mu);
  return s_->remote;
}

}  // namespace ombrel::platform::capture
