// One ordered record of component calls shared by the fakes of a test, so that a test can
// check the order across components ("start capture", "stop vad", ...).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ombrel::engine::testing {

class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // The calls that start with prefix, in order ("stop " gives every stop).
  std::vector<std::string> With(const std::string& prefix) const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  int Count(const std::string& call) const {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  void Clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace ombrel::engine::testing
