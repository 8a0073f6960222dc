// Collects every line of the process log while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace ombrel::engine::testing {

class LogLines {
 public:
  LogLines() {
    saved_ = base::SetLogSink([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { base::SetLogSink(saved_); }
  std::string All() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 private:
  base::LogSink saved_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ombrel::engine::testing
