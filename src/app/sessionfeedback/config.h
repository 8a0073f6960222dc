// The exit interview's settings, read once from the environment: on or off, the sample rate,
// the shortest session asked about, the cooldowns after a skip and after a submission, the
// development-build forcing and the automated-run detection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::app {

using SessionFeedbackEnv = std::function<std::optional<std::string>(std::string_view name)>;

struct sessionFeedbackConfig {
  bool Enabled = true;
  double SampleRate = 0.25;
  std::chrono::nanoseconds MinimumSession = std::chrono::minutes(5);
  std::chrono::nanoseconds SkipCooldown = std::chrono::hours(336);
  std::chrono::nanoseconds SubmitCooldown = std::chrono::hours(720);
  bool Forced = false;
  bool Automated = false;
};

sessionFeedbackConfig loadSessionFeedbackConfig(std::string_view version, const SessionFeedbackEnv& env);

// "1", "t", "T", "TRUE", "true", "True" and the false forms; anything else is no bool.
std::optional<bool> parseSessionFeedbackBool(std::string_view text);
// One or more decimal numbers each with a unit ("ns", "us" or "µs", "ms", "s", "m", "h"), an
// optional sign first: "90s", "1h30m", "1.5h". None when it does not parse or overflows.
std::optional<std::chrono::nanoseconds> parseSessionFeedbackDuration(std::string_view text);
bool envTruthy(std::string_view value);
bool developmentSessionFeedbackForced(std::string_view value, std::string_view version);

}  // namespace ombrel::app
