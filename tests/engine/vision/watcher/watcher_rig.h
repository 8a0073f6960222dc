// A watcher engine on fakes: a profile store in memory, a game window that is in front (or
// not), a screen whose pixels the test paints, a fake clock, and a recorder of the events.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/time/fake_clock.h"
#include "engine/vision/watcher/watcher_engine.h"

namespace ombrel::vision::testing {

class MemoryProfiles final : public ProfileAccess {
 public:
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& profile_id) override {
    std::lock_guard lk(mu);
    ++reads;
    return lists[profile_id];
  }
  base::Error SaveWatchers(const std::string& profile_id, const std::vector<engine::WatcherConfig>& w) override {
    std::lock_guard lk(mu);
    ++saves;
    if (saveError) return base::Error::New(saveError);
    lists[profile_id] = w;
    return {};
  }
  std::vector<engine::WatcherConfig> List(const std::string& profile) {
    std::lock_guard lk(mu);
    return lists[profile];
  }
  void Put(const std::string& profile, std::vector<engine::WatcherConfig> w) {
    std::lock_guard lk(mu);
    lists[profile] = std::move(w);
  }

  std::mutex mu;
  std::map<std::string, std::vector<engine::WatcherConfig>> lists;
  int reads = 0, saves = 0;
  const char* saveError = nullptr;
};

class GameWindow final : public engine::WindowDetector {
 public:
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string& name) override {
    std::lock_guard lk(mu);
    if (!exists || name != "game.exe") return base::Failf("not found");
    return info();
  }
  base::Result<engine::WindowInfo> GetActiveWindow() override {
    std::lock_guard lk(mu);
    if (exists && focused) return info();
    return engine::WindowInfo{"other.exe", "Other", "", 2, 0, 0, 100, 100, 0};
  }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return std::vector<engine::ProcessInfo>{}; }
  void Set(bool exists_, bool focused_) {
    std::lock_guard lk(mu);
    exists = exists_;
    focused = focused_;
  }
  // The player resizes the game's window.
  void SetSize(int64_t w, int64_t h) {
    std::lock_guard lk(mu);
    width = w;
    height = h;
  }

 private:
  engine::WindowInfo info() const { return engine::WindowInfo{"game.exe", "Game", "", 1, 0, 0, width, height, 0}; }
  std::mutex mu;
  bool exists = true, focused = true;
  int64_t width = 200, height = 100;
};

// The screen: a flat colour, with an optional block of another colour; or an error.
class PaintedScreen final : public engine::ScreenCaptureProvider {
 public:
  base::Result<engine::Image> CaptureFullScreen() override { return CaptureRegion({0, 0, 200, 100}); }
  base::Result<engine::Image> CaptureRegion(const engine::Rect& r) override {
    std::lock_guard lk(mu);
    ++captures;
    if (error) return base::Failf("{}", error);
    engine::Image img{r.Width + grow, r.Height, std::vector<uint8_t>(static_cast<size_t>((r.Width + grow) * r.Height * 4))};
    for (int64_t y = 0; y < img.Height; ++y) {
      for (int64_t x = 0; x < img.Width; ++x) {
        uint8_t* p = &img.Pixels[static_cast<size_t>((y * img.Width + x) * 4)];
        const bool inBlock = r.X + x < block && r.Y + y < block;
        const uint32_t c = inBlock ? blockColour : colour;
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
        p[3] = 255;
      }
    }
    return img;
  }
  base::Result<std::vector<engine::Rect>> GetDisplayBounds() override {
    return std::vector<engine::Rect>{{0, 0, 200, 100}};
  }
  void Paint(uint32_t c, int64_t block_ = 0, uint32_t block_colour = 0) {
    std::lock_guard lk(mu);
    colour = c;
    block = block_;
    blockColour = block_colour;
  }

  std::mutex mu;
  uint32_t colour = 0x202020, blockColour = 0;
  int64_t block = 0, grow = 0;
  const char* error = nullptr;
  int captures = 0;
};

class Events {
 public:
  void Record(const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lk(mu_);
    all_.push_back({name, payload});
    cv_.notify_all();
  }
  // Waits (real time) until `count` events of that name have arrived.
  bool WaitFor(const std::string& name, size_t count = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return countLocked(name) >= count; });
  }
  size_t Count(const std::string& name) {
    std::lock_guard lk(mu_);
    return countLocked(name);
  }
  std::vector<std::pair<std::string, nlohmann::json>> All() {
    std::lock_guard lk(mu_);
    return all_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (auto& [n, p] : All()) out.push_back(n);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    all_.clear();
  }

 private:
  size_t countLocked(const std::string& name) {
    size_t n = 0;
    for (auto& [e, p] : all_) n += e == name;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> all_;
};

inline engine::WatcherConfig AreaWatcher(const std::string& id, const std::string& profile = "p1") {
  engine::WatcherConfig w;
  w.SchemaVersion = 2;
  w.ID = id;
  w.Name = "Watcher " + id;
  w.ProfileID = profile;
  w.Region = {0, 0, 100, 50};
  w.WindowRelativeRegion = engine::NormalizedRect{0, 0, 0.5, 0.5};
  w.WindowAnchorProcessName = "game.exe";
  w.Result.Kind = "alert";
  w.Result.VisualNotification = true;
  w.Result.SpeechMode = "none";
  w.Detector.Kind = "basic_area_change";
  w.Detector.ChangeThreshold = 10;
  w.Frequency = 5000;
  w.AFKTimeoutMinutes = 10;
  w.Enabled = true;
  return w;
}

struct Rig {
  std::shared_ptr<MemoryProfiles> profiles = std::make_shared<MemoryProfiles>();
  std::shared_ptr<GameWindow> window = std::make_shared<GameWindow>();
  std::shared_ptr<PaintedScreen> screen = std::make_shared<PaintedScreen>();
  base::FakeClock clock;
  Events events;
  std::unique_ptr<WatcherEngine> engine;

  explicit Rig(std::filesystem::path side_file = {}, std::shared_ptr<engine::OCRProvider> ocr = nullptr,
               size_t held_frame_budget = 0) {
    WatcherEngineOptions o;
    o.heldFrameBudget = held_frame_budget;
    o.capture = screen;
    o.ocr = std::move(ocr);
    o.store = std::make_shared<JSONWatcherStore>(profiles, std::move(side_file));
    o.windowDetector = window;
    o.emitEvent = [this](const std::string& n, const nlohmann::json& p) { events.Record(n, p); };
    o.clock = &clock;
    o.jitterRange = std::chrono::nanoseconds(0);
    engine = std::make_unique<WatcherEngine>(std::move(o));
  }
  ~Rig() { engine.reset(); }

  // Waits for the task to sleep, then moves the clock on.
  void Tick(std::chrono::nanoseconds d = std::chrono::milliseconds(5000)) {
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
    clock.Advance(d);
  }
};

}  // namespace ombrel::vision::testing
