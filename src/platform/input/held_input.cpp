#include "platform/input/held_input.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ombrel::platform {
namespace {

class HeldInputTracker;

// The live trackers, for the release on interrupt.
struct Registry {
  std::mutex mu;
  std::vector<HeldInputTracker*> trackers;
};

Registry& Trackers() {
  static Registry* r = new Registry();  // outlives every tracker, even at exit
  return *r;
}

class HeldInputTracker final : public InputSynth {
 public:
  explicit HeldInputTracker(std::shared_ptr<InputSynth> next) : next_(std::move(next)) {
    Registry& r = Trackers();
    std::lock_guard lk(r.mu);
    r.trackers.push_back(this);
  }
  // A synthesiser that goes away lets go of what it still holds.
  ~HeldInputTracker() override {
    {
      Registry& r = Trackers();
      std::lock_guard lk(r.mu);
      r.trackers.erase(std::remove(r.trackers.begin(), r.trackers.end(), this), r.trackers.end());
    }
    ReleaseAll();
  }

  base::Error KeyDown(const std::string& key) override {
    std::lock_guard lk(mu_);
    base::Error err = next_->KeyDown(key);
    if (!err) keys_.push_back(key);
    return err;
  }
  base::Error KeyUp(const std::string& key) override {
    std::lock_guard lk(mu_);
    base::Error err = next_->KeyUp(key);
    if (!err) Forget(keys_, key);
    return err;
  }
  base::Error KeyTap(const std::string& key) override { return next_->KeyTap(key); }
  base::Error TypeText(const std::string& text) override { return next_->TypeText(text); }
  base::Error MouseClick(MouseButton b) override { return next_->MouseClick(b); }
  base::Error MouseDown(MouseButton b) override {
    std::lock_guard lk(mu_);
    base::Error err = next_->MouseDown(b);
    if (!err) buttons_.push_back(b);
    return err;
  }
  base::Error MouseUp(MouseButton b) override {
    std::lock_guard lk(mu_);
    base::Error err = next_->MouseUp(b);
    if (!err) Forget(buttons_, b);
    return err;
  }

  size_t ReleaseAll() {
    std::lock_guard lk(mu_);
    size_t released = 0;
    while (!keys_.empty()) {
      const std::string key = keys_.back();
      keys_.pop_back();
      released += !next_->KeyUp(key);
    }
    while (!buttons_.empty()) {
      const MouseButton b = buttons_.back();
      buttons_.pop_back();
      released += !next_->MouseUp(b);
    }
    return released;
  }

 private:
  // One press is one hold: a key pressed twice needs two releases.
  template <typename T>
  static void Forget(std::vector<T>& held, const T& what) {
    auto it = std::find(held.rbegin(), held.rend(), what);
    if (it != held.rend()) held.erase(std::next(it).base());
  }

  std::shared_ptr<InputSynth> next_;
  std::mutex mu_;
  std::vector<std::string> keys_;
  std::vector<MouseButton> buttons_;
};

}  // namespace

std::shared_ptr<InputSynth> TrackHeldInput(std::shared_ptr<InputSynth> next) {
  return std::make_shared<HeldInputTracker>(std::move(next));
}

size_t ReleaseAllHeldInput() {
  Registry& r = Trackers();
  std::lock_guard lk(r.mu);
  size_t released = 0;
  for (HeldInputTracker* t : r.trackers) released += t->ReleaseAll();
  return released;
}

}  // namespace ombrel::platform
