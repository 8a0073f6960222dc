#include <nlohmann/json.hpp>

#include "app/anonymousstatistics/service.h"
#include "base/bounded_json.h"

namespace ombrel::app {

using ojson = nlohmann::ordered_json;

base::Result<anonymousStatisticsPolicy> parseAnonymousStatisticsPolicy(std::string_view body) {
  anonymousStatisticsPolicy p;
  try {
    TRY(base::CheckJsonNesting(body));
    const auto o = nlohmann::json::parse(body);
    if (!o.is_object()) return base::Fail(base::Error::New("analytics policy is not an object"));
    if (auto it = o.find("mode"); it != o.end() && !it->is_null()) p.Mode = it->get<std::string>();
    if (auto it = o.find("statistical_analytics_available"); it != o.end() && !it->is_null()) p.Available = it->get<bool>();
    if (auto it = o.find("statistical_analytics_default_enabled"); it != o.end() && !it->is_null()) {
      p.DefaultEnabled = it->get<bool>();
    }
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
  const bool valid = ((p.Mode == "consent_required" || p.Mode == "strict_default") && !p.DefaultEnabled) ||
                     (p.Mode == "uk_statistical" && p.Available && p.DefaultEnabled);
  if (!valid) return base::Fail(base::Error::New("invalid analytics policy"));
  return p;
}

std::string encodeAnonymousStatisticsStore(const anonymousStatisticsStore& s) {
  ojson o = ojson::object();
  o["preference"] = s.Preference;
  o["preference_epoch"] = s.PreferenceEpoch;
  if (!s.AuthMethod.empty()) o["auth_method"] = s.AuthMethod;
  o["milestones"] = ojson(s.Milestones);
  if (o["milestones"].is_null()) o["milestones"] = ojson::object();
  o["queue"] = ojson::parse(encodeAnalyticsQueue(s.Queue));
  return o.dump();
}

base::Result<anonymousStatisticsStore> decodeAnonymousStatisticsStore(std::string_view text) {
  try {
    TRY(base::CheckJsonNesting(text));
    const auto o = nlohmann::json::parse(text);
    if (!o.is_object()) return base::Fail(base::Error::New("anonymous statistics store is not an object"));
    anonymousStatisticsStore s;
    if (auto it = o.find("preference"); it != o.end() && !it->is_null()) s.Preference = it->get<std::string>();
    if (auto it = o.find("preference_epoch"); it != o.end() && !it->is_null()) {
      s.PreferenceEpoch = it->get<uint64_t>();
    }
    if (auto it = o.find("auth_method"); it != o.end() && !it->is_null()) s.AuthMethod = it->get<std::string>();
    if (auto it = o.find("milestones"); it != o.end() && !it->is_null()) {
      s.Milestones = it->get<std::map<std::string, bool>>();
    }
    if (auto it = o.find("queue"); it != o.end() && !it->is_null()) {
      // The events share product analytics' stored form.
      auto decoded = decodeAnalyticsStore(nlohmann::json{{"queue", *it}}.dump());
      if (!decoded) return base::Fail(decoded.error());
      s.Queue = std::move(decoded->Queue);
    }
    return s;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
}

}  // namespace ombrel::app
