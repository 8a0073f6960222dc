#include "engine/sequence/from_profile.h"

#include <charconv>
#include <string>

#include "base/text/split.h"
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
        r.Keys = base::SplitTrimmed(s.Value, '+');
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
