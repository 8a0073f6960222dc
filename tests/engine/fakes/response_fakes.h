// What the response-handling tests share: an injector that records every input it is asked
// for, the process log captured while a test runs, gateway answers parsed from JSON, and the
// English spoken copy.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/log.h"
#include "engine/interfaces/actuation.h"
#include "engine/gateway/records/records_json.h"
#include "engine/pipeline/speech/spoken_copy.h"

namespace ombrel::engine::testing {

// Key combinations fail (after being recorded) while fail is set.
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

// Every log line while it lives.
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

inline gateway::AIResponse Answer(const std::string& json) {
  gateway::AIResponse r;
  base::Error err = gateway::ReadJson(nlohmann::json::parse(json), r);
  EXPECT_FALSE(err) << err.Message();
  return r;
}

inline std::string Copy(const std::string& key) { return spokenCopy("en-US", key, {}); }

// What the system assistant decides about a confirmation answer: "yes" and "no" only.
inline std::pair<std::string, bool> YesNoDecision(const std::string& text) {
  if (text == "yes") return {"confirm", true};
  if (text == "no") return {"cancel", true};
  return {"", false};
}

}  // namespace ombrel::engine::testing
