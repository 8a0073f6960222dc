#include "app/onboarding/demo/demo_decode.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_raw.h"
#include "base/text/trim.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

base::Error Invalid() { return base::Error::New("onboarding demo response is invalid"); }

bool CheckFields(json& v, const base::StrictSchema& schema);

bool CheckObject(json& object, const base::StrictSchema& schema) {
  json checked = json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const base::StrictField* field = schema.Find(it.key());
    if (!field) return false;
    if (field->nested && !CheckFields(it.value(), *field->nested)) return false;
    checked[field->name] = std::move(it.value());
  }
  object = std::move(checked);
  return true;
}

bool CheckFields(json& v, const base::StrictSchema& schema) {
  if (v.is_object()) return CheckObject(v, schema);
  if (v.is_array()) {
    for (json& e : v) {
      if (e.is_object() && !CheckObject(e, schema)) return false;
    }
  }
  return true;
}

}  // namespace

base::Result<json> decodeBoundedDemoResponse(std::string_view body, const base::StrictSchema& schema) {
  const std::string_view read = body.substr(0, std::min(body.size(), kDemoResponseLimit));
  auto end = base::JsonValueEnd(read, 0);
  if (!end) return base::Fail(Invalid());
  json value = base::ParseJson(read.substr(0, *end));
  if (value.is_discarded() || !CheckFields(value, schema)) return base::Fail(Invalid());
  if (!base::TrimASCIISpace(read.substr(*end)).empty()) {
    return base::Fail(base::Error::New("onboarding demo response is too large or contains trailing data"));
  }
  return value;
}

std::optional<std::string> demoRawMember(std::string_view body, std::string_view key) {
  auto end = base::JsonValueEnd(body, 0);
  if (!end) return std::nullopt;
  std::string_view value = base::TrimASCIISpace(body.substr(0, *end));
  if (base::CheckJsonSyntax(value) || base::KindOfJson(value) != base::JsonKind::kObject) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& [k, v] : base::SplitJsonObject(value)) {
    if (k == key) found = std::string(v);
  }
  return found;
}

const base::StrictSchema& demoSessionResponseSchema() {
  static const base::StrictSchema s{
      "enabled", "capability_token", "attempts_remaining", "expires_at",
      {"quality_review_policy",
       base::StrictSchema{"enabled", "required", "capture", "retention_days", "max_transcript_bytes"}}};
  return s;
}

const base::StrictSchema& demoResolveResponseSchema() {
  static const base::StrictSchema step{"type",        "action_id", "display_name", "confidence", "duration_ms",
                                       "value",       "smoothing", "text",         "tts"};
  static const base::StrictSchema lookup{"answer",       "confidence",  {"sources", base::StrictSchema{"title", "url", "domain"}},
                                         "retrieved_at", "source_time", "expires_at",
                                         "cache"};
  static const base::StrictSchema s{
      "outcome",
      "request_id",
      "playback_token",
      {"result", base::StrictSchema{"type", "text", {"steps", step}, "sequence_name", "save_sequence", {"lookup", lookup}}},
      "context",
      "attempts_remaining",
      "diagnostic_data_reference",
      "diagnostic_data_expires_at",
      "diagnostic_review_phrase",
      "diagnostic_review_result",
      "error"};
  return s;
}

const base::StrictSchema& demoRecordResponseSchema() {
  static const base::StrictSchema s{
      {"record", base::StrictSchema{"phrase", "returned_result", "resolution_lane", "surface", "game_id",
                                    "speech_locale", "response_locale", "result_type", "outcome", "error_code",
                                    "total_ms", "playback_status", "playback_reported_at", "created_at",
                                    "expires_at"}}};
  return s;
}

const base::StrictSchema& demoDeleteResponseSchema() {
  static const base::StrictSchema s{"deleted_records"};
  return s;
}

const base::StrictSchema& demoConfirmResponseSchema() {
  static const base::StrictSchema s{"confirmed"};
  return s;
}

bool demoFields::has(const char* key) const { return obj_.is_object() && obj_.contains(key); }

const json* demoFields::member(const char* key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {

// The typed value of a member: a text, a boolean, any number, or an integer (no fraction,
// within 64 bits).
bool ValueOf(const json& m, std::string& out) {
  if (!m.is_string()) return false;
  out = m.get<std::string>();
  return true;
}
bool ValueOf(const json& m, bool& out) {
  if (!m.is_boolean()) return false;
  out = m.get<bool>();
  return true;
}
bool ValueOf(const json& m, double& out) {
  if (!m.is_number()) return false;
  out = m.get<double>();
  return true;
}
bool ValueOf(const json& m, int64_t& out) {
  if (!m.is_number_integer() || (m.is_number_unsigned() && m.get<uint64_t>() > uint64_t(INT64_MAX))) return false;
  out = m.get<int64_t>();
  return true;
}
template <typename T>
bool ValueOf(const json& m, std::optional<T>& out) {
  T v{};
  if (!ValueOf(m, v)) return false;
  out = std::move(v);
  return true;
}

}  // namespace

template <typename T>
demoFields& demoFields::read(const char* key, T& out) {
  if (const json* m = member(key)) ok_ = ValueOf(*m, out) && ok_;
  return *this;
}

demoFields& demoFields::text(const char* key, std::string& out) { return read(key, out); }
demoFields& demoFields::integer(const char* key, int64_t& out) { return read(key, out); }
demoFields& demoFields::integer(const char* key, std::optional<int64_t>& out) { return read(key, out); }
demoFields& demoFields::number(const char* key, double& out) { return read(key, out); }
demoFields& demoFields::number(const char* key, std::optional<double>& out) { return read(key, out); }
demoFields& demoFields::boolean(const char* key, bool& out) { return read(key, out); }
demoFields& demoFields::boolean(const char* key, std::optional<bool>& out) { return read(key, out); }

}  // namespace ombrel::app
