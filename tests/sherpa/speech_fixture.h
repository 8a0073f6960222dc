// Speech WAVs made at test time by tests/fixtures/make_speech.sh (espeak-ng and sox), with the
// spans where each phrase sits, and the check that detected segments match those spans.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_support.h"

namespace ombrel::testing {

struct SpanMs {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct SpeechFile {
  std::filesystem::path wav;
  std::vector<SpanMs> spans;  // one per phrase, in order
};

inline const std::vector<std::string>& TwoPhrases() {
  static const std::vector<std::string> phrases{"open the cargo bay doors",
                                                "set a course for the nearest station"};
  return phrases;
}

inline std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// 1 s of silence, then each phrase followed by 1 s of silence, as 16 kHz mono 16-bit PCM.
[[nodiscard]] inline ::testing::AssertionResult MakeSpeech(const std::filesystem::path& dir,
                                                           const std::vector<std::string>& phrases,
                                                           SpeechFile* out) {
  out->wav = dir / "speech.wav";
  auto spans = dir / "speech.spans";
  std::string cmd = ShellQuote((SourceDir() / "tests/fixtures/make_speech.sh").string()) + " " +
                    ShellQuote(out->wav.string()) + " " + ShellQuote(spans.string());
  for (const auto& p : phrases) cmd += " " + ShellQuote(p);
  if (int rc = std::system(cmd.c_str()); rc != 0) {
    return ::testing::AssertionFailure() << "make_speech.sh failed (" << rc << "): " << cmd;
  }
  std::ifstream in(spans);
  SpanMs s;
  while (in >> s.start_ms >> s.end_ms) out->spans.push_back(s);
  if (out->spans.size() != phrases.size()) {
    return ::testing::AssertionFailure() << "expected " << phrases.size() << " spans in " << spans;
  }
  return ::testing::AssertionSuccess();
}

// Detected segments must be one per phrase, in order, not overlapping, each lying within its
// phrase's span widened by the detector's lead-in and tail (well under the 1 s gaps) and
// covering at least half of it.
[[nodiscard]] inline ::testing::AssertionResult SegmentsMatchSpans(
    const std::vector<SpanMs>& segments, const std::vector<SpanMs>& spans) {
  constexpr int64_t kSlackMs = 400;
  auto show = [](const std::vector<SpanMs>& v) {
    std::string s;
    for (const auto& x : v) s += fmt::format("[{}, {}] ", x.start_ms, x.end_ms);
    return s;
  };
  auto fail = [&](std::string_view why) {
    return ::testing::AssertionFailure()
           << why << "; segments " << show(segments) << "spans " << show(spans);
  };
  if (segments.size() != spans.size()) return fail("segment count differs");
  for (size_t i = 0; i < segments.size(); ++i) {
    const SpanMs& g = segments[i];
    const SpanMs& p = spans[i];
    if (g.start_ms >= g.end_ms) return fail(fmt::format("segment {} is empty or reversed", i));
    if (i > 0 && g.start_ms < segments[i - 1].end_ms) return fail("segments overlap");
    if (g.start_ms < p.start_ms - kSlackMs || g.end_ms > p.end_ms + kSlackMs) {
      return fail(fmt::format("segment {} lies outside its phrase", i));
    }
    int64_t overlap = std::min(g.end_ms, p.end_ms) - std::max(g.start_ms, p.start_ms);
    if (2 * overlap < p.end_ms - p.start_ms) {
      return fail(fmt::format("segment {} covers under half of its phrase", i));
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ombrel::testing
