// Records the pipeline's events and lets a test wait for one (with a generous bound that
// only proves "no hang").
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine::testing {

class EventRecorder {
 public:
  EmitEventFunc Func() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lk(mu_);
      events_.emplace_back(name, payload);
      cv_.notify_all();
    };
  }
  std::vector<nlohmann::json> Payloads(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  size_t Count(const std::string& name) const { return Payloads(name).size(); }
  // The states of the "ombrel:engine-state" events, in order.
  std::vector<std::string> States() const {
    std::vector<std::string> out;
    for (const auto& p : Payloads("ombrel:engine-state")) out.push_back(p.at("state"));
    return out;
  }
  // Waits until at least n events of that name arrived; false after the bound.
  bool WaitFor(const std::string& name, size_t n,
               std::chrono::seconds bound = std::chrono::seconds(30)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] {
      size_t count = 0;
      for (const auto& e : events_) count += e.first == name ? 1 : 0;
      return count >= n;
    });
  }
  void Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace ombrel::engine::testing
