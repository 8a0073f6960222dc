// An injector that records every call as a line ("combo ctrl+s", "click left", "down w");
// KeyCombo fails while fail is set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/actuation.h"

namespace ombrel::engine::testing {

class RecordingInjector final : public InputInjector {
 public:
  base::Error KeyCombo(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
    (void)add("combo " + joined);
    if (fail) return base::Error::New("injector refused");
    return {};
  }
  base::Error MouseClick(const std::string& b) override { return add("click " + b); }
  base::Error MouseDown(const std::string& b) override { return add("mousedown " + b); }
  base::Error MouseUp(const std::string& b) override { return add("mouseup " + b); }
  base::Error PressKey(const std::string& k) override { return add("down " + k); }
  base::Error ReleaseKey(const std::string& k) override { return add("up " + k); }
  base::Error TypeText(const std::string& t) override { return add("type " + t); }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::atomic<bool> fail{false};
  // Called with each line as it is recorded, before the call returns.
  std::function<void(const std::string&)> onInput;

 private:
  base::Error add(std::string s) {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(s);
    }
    if (onInput) onInput(s);
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ombrel::engine::testing
