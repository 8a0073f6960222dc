#include "app/sessionfeedback/config.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

std::optional<std::string> Value(const SessionFeedbackEnv& env, std::string_view name) {
  if (!env) return std::nullopt;
  std::optional<std::string> v = env(name);
  if (!v) return std::nullopt;
  return base::TrimmedUnicode(*v);
}

bool envBool(const SessionFeedbackEnv& env, std::string_view name, bool fallback) {
  const auto v = Value(env, name);
  if (!v || v->empty()) return fallback;
  return parseSessionFeedbackBool(*v).value_or(fallback);
}

double envFloat(const SessionFeedbackEnv& env, std::string_view name, double fallback, double lower, double upper) {
  const auto v = Value(env, name);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  if (end != v->c_str() + v->size() || std::isnan(d) || d < lower || d > upper) return fallback;
  return d;
}

std::chrono::nanoseconds envDuration(const SessionFeedbackEnv& env, std::string_view name,
                                     std::chrono::nanoseconds fallback) {
  const auto v = Value(env, name);
  if (!v || v->empty()) return fallback;
  const auto d = parseSessionFeedbackDuration(*v);
  if (!d || d->count() < 0) return fallback;
  return *d;
}

// Nanoseconds per unit; longest names first so "ms" is not read as "m".
std::optional<double> UnitScale(std::string_view& rest) {
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  for (const auto& [unit, scale] : kUnits) {
    if (rest.starts_with(unit)) {
      rest.remove_prefix(unit.size());
      return scale;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> parseSessionFeedbackBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> parseSessionFeedbackDuration(std::string_view s) {
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1;
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t digits = 0, i = 0;
    double whole = 0, frac = 0, scale = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0'), ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') frac = frac * 10 + (s[i++] - '0'), scale *= 10, ++digits;
    }
    if (digits == 0) return std::nullopt;
    s.remove_prefix(i);
    const std::optional<double> unit = UnitScale(s);
    if (!unit) return std::nullopt;
    total += (whole + frac / scale) * *unit;
    if (total > static_cast<double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(sign * total));
}

bool envTruthy(std::string_view value) { return parseSessionFeedbackBool(base::TrimmedUnicode(value)).value_or(false); }

bool developmentSessionFeedbackForced(std::string_view value, std::string_view version) {
  return envTruthy(value) && base::ToLowerSimple(version).find("dev") != std::string::npos;
}

sessionFeedbackConfig loadSessionFeedbackConfig(std::string_view version, const SessionFeedbackEnv& env) {
  sessionFeedbackConfig c;
  c.Enabled = envBool(env, "OMBREL_EXIT_INTERVIEW_ENABLED", c.Enabled);
  c.SampleRate = envFloat(env, "OMBREL_EXIT_INTERVIEW_SAMPLE_RATE", c.SampleRate, 0, 1);
  c.MinimumSession = envDuration(env, "OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION", c.MinimumSession);
  c.SkipCooldown = envDuration(env, "OMBREL_EXIT_INTERVIEW_SKIP_COOLDOWN", c.SkipCooldown);
  c.SubmitCooldown = envDuration(env, "OMBREL_EXIT_INTERVIEW_SUBMIT_COOLDOWN", c.SubmitCooldown);
  c.Forced = developmentSessionFeedbackForced(Value(env, "OMBREL_FORCE_EXIT_INTERVIEW").value_or(""), version);
  const std::string traffic = base::ToLowerSimple(Value(env, "OMBREL_ANALYTICS_TRAFFIC_CLASS").value_or(""));
  c.Automated = envBool(env, "CI", false) || envBool(env, "OMBREL_AUTOMATION", false) || traffic == "automated";
  return c;
}

}  // namespace ombrel::app
