#include <nlohmann/json.hpp>

#include "app/anonymousstatistics/service.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

constexpr auto JsonFieldsOf(const anonymousStatisticsStore*) {
  using R = anonymousStatisticsStore;
  using base::JsonKey;
  return std::tuple{JsonKey("preference", &R::Preference), JsonKey("preference_epoch", &R::PreferenceEpoch),
                    JsonKey("auth_method", &R::AuthMethod, base::kOmitIfEmpty),
                    JsonKey("milestones", &R::Milestones), JsonKey("queue", &R::Queue),
                    JsonKey("owner_key", &R::OwnerKey, base::kOmitIfEmpty)};
}

base::Result<anonymousStatisticsPolicy> parseAnonymousStatisticsPolicy(std::string_view body) {
  anonymousStatisticsPolicy p;
  try {
    const nlohmann::json o = TRY(base::DecodeJson(body));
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
  anonymousStatisticsStore out = s;
  out.Queue = analyticsQueueWithJsonNumbers(s.Queue);
  return base::JsonRecordBytes(out);
}

// By the rules of product analytics' files, whose events the queue holds: an absent key or null
// leaves a field as it is, a value of another type refuses the file, a whole float reads as an
// integer.
base::Result<anonymousStatisticsStore> decodeAnonymousStatisticsStore(std::string_view text) {
  const nlohmann::json o = TRY(base::DecodeJson(text));
  if (!o.is_object()) return base::Fail(base::Error::New("anonymous statistics store is not an object"));
  anonymousStatisticsStore s;
  TRY(base::Wrap(engine::ReadJsonTable(o, s, {.wholeFloats = true}), "anonymous statistics store"));
  return s;
}

}  // namespace ombrel::app
