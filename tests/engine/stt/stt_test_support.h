// Helpers shared by the recogniser tests: an injected environment and a log capture.
#pragma once

#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "base/errors/log.h"
#include "engine/stt/stt_env.h"
#include "sherpa/wave.h"
#include "testing/test_models.h"

namespace ombrel::stt::testing {

// The models made for this test process; fails the test when they cannot be made.
inline ombrel::testing::TestModelPaths Models() {
  ombrel::testing::TestModelPaths m;
  EXPECT_TRUE(ombrel::testing::GetTestModels(&m));
  return m;
}

// 16-bit samples of a WAV in the engine's format.
inline std::vector<int16_t> ReadSamples(const std::filesystem::path& wav) {
  auto w = sherpa::ReadWave(wav);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().Message());
  std::vector<int16_t> out;
  if (!w) return out;
  for (float f : w->samples) out.push_back(static_cast<int16_t>(std::lround(f * 32768.0f)));
  return out;
}

// text spoken in the tone alphabet (testing/test_models.h), as samples.
inline std::vector<int16_t> Tones(const std::filesystem::path& dir, std::string_view text,
                                  double lead_seconds = 0.3, double tail_seconds = 0.5) {
  auto wav = dir / "tones.wav";
  EXPECT_TRUE(ombrel::testing::MakeTones(wav, text, lead_seconds, tail_seconds));
  return ReadSamples(wav);
}

inline EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Collects the log's lines (without date, time and newline) while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // Lines are "YYYY/MM/DD HH:MM:SS text\n".
      std::string_view text = line.size() > 20 ? line.substr(20) : line;
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      lines_.emplace_back(text);
    });
  }
  ~LogCapture() { base::SetLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that contain part.
  std::vector<std::string> Matching(std::string_view part) const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink previous_;
};

}  // namespace ombrel::stt::testing
