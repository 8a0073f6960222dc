#include "engine/stt/stt_env.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::stt {
namespace {

// from_chars takes no leading "+"; the variables may carry one.
std::string_view WithoutPlus(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  s = WithoutPlus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<float> ParseFloat(std::string_view s) {
  s = WithoutPlus(s);
  float v = 0;
  auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void LogIgnored(const std::string& name, std::string_view value, const std::string& used) {
  base::Logf("[STT] env_override_ignored name={} value={} using={}", base::Quote(name),
             base::Quote(value), used);
}

void LogClamped(const std::string& name, std::string_view value, const std::string& used) {
  base::Logf("[STT] env_override_clamped name={} value={} using={}", base::Quote(name),
             base::Quote(value), used);
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return platform::ProcessEnv(name); };
}

std::string EnvValue(const EnvLookup& env, std::string_view name) {
  if (!env) return {};
  return env(name).value_or(std::string());
}

int64_t intEnv(const EnvLookup& env, const std::string& name, int64_t def, int64_t min,
               int64_t max) {
  const std::string raw = EnvValue(env, name);
  std::string_view value = base::TrimUnicodeSpace(raw);
  if (value.empty()) return def;
  std::optional<int64_t> v = ParseInt(value);
  if (!v) {
    LogIgnored(name, raw, std::to_string(def));
    return def;
  }
  if (*v < min || *v > max) {
    int64_t clamped = *v < min ? min : max;
    LogClamped(name, raw, std::to_string(clamped));
    return clamped;
  }
  return *v;
}

float float32Env(const EnvLookup& env, const std::string& name, float def, float min,
                 float max) {
  const std::string raw = EnvValue(env, name);
  std::string_view value = base::TrimUnicodeSpace(raw);
  if (value.empty()) return def;
  std::optional<float> v = ParseFloat(value);
  if (!v) {
    LogIgnored(name, raw, fmt::format("{}", def));
    return def;
  }
  if (*v < min || *v > max) {
    float clamped = *v < min ? min : max;
    LogClamped(name, raw, fmt::format("{}", clamped));
    return clamped;
  }
  return *v;
}

}  // namespace ombrel::stt
