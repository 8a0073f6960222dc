// Fault-injecting stand-ins of the capture back-ends for tests: a desktop of known pixels,
// outputs whose duplication or acquisition fails on command, and counters of what was asked.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {

struct FakeDesktop {
  CaptureBounds bounds;  // the whole desktop
  Raster pixels;         // bounds.Width() x bounds.Height()
  // A desktop of one colour.
  static FakeDesktop Filled(CaptureBounds bounds, uint8_t r, uint8_t g, uint8_t b);
  void Set(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b);
  Raster Cut(int64_t x, int64_t y, int64_t w, int64_t h) const;  // black outside
};

struct FakeDuplicationScript {
  std::mutex mu;
  FakeDesktop desktop;
  std::vector<CaptureBounds> outputs;
  std::optional<DuplicationCode> create_device_error;
  // Per output: the codes of successive DuplicateOutput calls; none left means success.
  std::map<unsigned, std::deque<DuplicationCode>> duplicate_errors;
  // The codes of successive acquisitions (any output); none left means the normal rule.
  std::deque<DuplicationCode> acquire_errors;
  bool changing = false;  // every acquisition sees a new frame; otherwise only after Touch()
  int new_frames = 0;     // frames waiting to be seen (Touch adds one)
  int devices_created = 0, duplicate_calls = 0, acquire_calls = 0;
  std::vector<int> waits_ms;  // the time-out of each acquisition that waits for a change
  void Touch() {
    std::lock_guard lk(mu);
    ++new_frames;
  }
};

class FakeDuplication final : public DuplicationBackend {
 public:
  explicit FakeDuplication(std::shared_ptr<FakeDuplicationScript> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<DuplicationDevice>> CreateDevice() override;

 private:
  std::shared_ptr<FakeDuplicationScript> s_;
};

struct FakeGrabScript {
  std::mutex mu;
  FakeDesktop desktop;
  std::vector<CaptureBounds> monitors;
  std::pair<int64_t, int64_t> primary{0, 0};
  bool remote = false;
  bool fail = false;
  int grabs = 0;
};

class FakeGrab final : public GrabBackend {
 public:
  explicit FakeGrab(std::shared_ptr<FakeGrabScript> s) : s_(std::move(s)) {}
  std::vector<CaptureBounds> Monitors() override;
  std::pair<int64_t, int64_t> PrimarySize() override;
  base::Result<Raster> Grab(int64_t x, int64_t y, int64_t w, int64_t h) override;
  bool RemoteSession() override;

 private:
  std::shared_ptr<FakeGrabScript> s_;
};

}  // namespace ombrel::platform::capture
