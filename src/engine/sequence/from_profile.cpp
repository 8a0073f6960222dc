#include "engine/sequence/from_profile.h"

#include <charconv>
#include <string>

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::sequence {
namespace {

int64_t DelayMs(std::string_view value) {
  std::string_view v = base::TrimUnicodeSpace(value);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 500;
  return out;
}

}  // namespace

std::vector<std::string> splitProfileKeyCombo(std::string_view value) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (;;) {
    size_t plus = value.find('+', start);
    std::string_view part = base::TrimUnicodeSpace(
        value.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (!part.empty()) keys.emplace_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return keys;
}

std::vector<engine::SequenceRunStep> FromProfile(const std::vector<engine::ProfileStep>& steps) {
  std::vector<engine::SequenceRunStep> out;
  for (const engine::ProfileStep& s : steps) {
    engine::SequenceRunStep r;
    if (s.Type == "tts") {
      r.Type = "tts";
      r.Text = s.Value;
    } else if (s.Type == "delay") {
      r.Type = "wait";
      r.DurationMs = DelayMs(s.Value);
    } else if (s.Type == "confirm") {
      r.Type = "confirmation";
      r.Text = s.Value;
      r.TimeoutMs = s.Duration < 1 ? 10000 : s.Duration;
    } else if (s.Type == "keypress") {
      r.Type = "command";
      r.DurationMs = s.Duration;
      if (base::ToLowerSimple(base::TrimUnicodeSpace(s.InputKind)) == "literal") {
        r.Keys = splitProfileKeyCombo(s.Value);
      } else {
        r.ActionID = s.Value;
      }
    } else {
      continue;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ombrel::sequence
