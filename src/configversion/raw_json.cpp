#include "configversion/raw_json.h"

#include "base/formats/json_encoder.h"
#include "base/formats/json_raw.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::configversion {
namespace {

using base::JsonKind;

base::Error KindError(JsonKind found, std::string_view target) {
  return base::Error::Format("json: cannot unmarshal {} into {}", base::JsonKindName(found), target);
}

// The kind of a valid raw value, or its syntax error.
base::Result<JsonKind> Kind(std::string_view raw) {
  TRY(base::CheckJsonSyntax(raw));
  return base::KindOfJson(raw);
}

char32_t Fold(char32_t c) { return base::SimpleUpper(base::SimpleLower(c)); }

std::string Finish(base::JsonWriter& w) {
  // The writer only fails on raw values that are not JSON, and every raw value here was
  // checked when it was decoded.
  return w.Finish().value_or(std::string());
}

}  // namespace

base::Error CheckValid(std::string_view raw) { return base::CheckJsonSyntax(raw); }

base::Result<ObjectMap> DecodeObject(std::string_view raw) {
  const JsonKind kind = TRY(Kind(raw));
  if (kind != JsonKind::kObject) return base::Fail(KindError(kind, "an object"));
  ObjectMap m;
  for (auto& [name, value] : base::SplitJsonObject(raw)) m.insert_or_assign(name, RawValue(value));
  return m;
}

base::Result<MemberList> DecodeMembers(std::string_view raw) {
  const JsonKind kind = TRY(Kind(raw));
  if (kind == JsonKind::kNull) return MemberList{};
  if (kind != JsonKind::kObject) return base::Fail(KindError(kind, "an object"));
  MemberList out;
  for (auto& [name, value] : base::SplitJsonObject(raw)) out.emplace_back(name, RawValue(value));
  return out;
}

base::Result<std::vector<RawValue>> DecodeArray(std::string_view raw) {
  const JsonKind kind = TRY(Kind(raw));
  std::vector<RawValue> out;
  if (kind == JsonKind::kNull) return out;
  if (kind != JsonKind::kArray) return base::Fail(KindError(kind, "an array"));
  for (std::string_view e : base::SplitJsonArray(raw)) out.emplace_back(e);
  return out;
}

base::Result<std::string> DecodeString(std::string_view raw) {
  const JsonKind kind = TRY(Kind(raw));
  if (kind == JsonKind::kNull) return std::string();
  if (kind != JsonKind::kString) return base::Fail(KindError(kind, "a string"));
  return base::DecodeJsonString(base::TrimJSONSpace(raw));
}

base::Result<bool> DecodeBool(std::string_view raw) {
  const JsonKind kind = TRY(Kind(raw));
  if (kind == JsonKind::kNull) return false;
  if (kind != JsonKind::kBool) return base::Fail(KindError(kind, "a boolean"));
  return base::TrimJSONSpace(raw) == "true";
}

base::Result<std::string> EncodeObject(const ObjectMap& m) {
  base::JsonWriter w;
  w.BeginObject();
  for (const auto& [name, value] : m) w.RawField(name, value);
  w.EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeArray(const std::vector<RawValue>& elements) {
  base::JsonWriter w;
  w.BeginArray();
  for (const RawValue& e : elements) w.Raw(e);
  w.EndArray();
  return w.Finish();
}

bool NameMatches(std::string_view name, std::string_view field) {
  if (name == field) return true;
  base::CodePoints a(name), b(field);
  auto i = a.begin(), j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    if (Fold((*i).cp) != Fold((*j).cp)) return false;
  }
  return i == a.end() && j == b.end();
}

std::vector<std::string_view> FieldValues(const MemberList& members, std::string_view field) {
  std::vector<std::string_view> out;
  for (const auto& [name, value] : members) {
    if (NameMatches(name, field)) out.push_back(value);
  }
  return out;
}

bool isJSONNull(std::string_view raw) {
  std::string_view t = base::TrimLeadingJSONSpace(raw);
  return t.empty() || t == "null";
}

bool hasField(const ObjectMap& m, std::string_view name) { return m.contains(std::string(name)); }

bool isJSONEmpty(std::string_view raw) {
  return isJSONNull(raw) || base::TrimLeadingJSONSpace(raw) == "\"\"";
}

bool isJSONEmptyArray(std::string_view raw) {
  std::string_view t = base::TrimLeadingJSONSpace(raw);
  if (!t.starts_with('[')) return true;
  auto elements = DecodeArray(t);
  return !elements || elements->empty();
}

bool isJSONTrue(std::string_view raw) { return raw == "true"; }
bool isJSONFalse(std::string_view raw) { return raw == "false"; }
bool isJSONZero(std::string_view raw) { return raw == "0"; }

std::pair<std::string, bool> getStringField(const ObjectMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  if (it == m.end()) return {"", false};
  auto text = DecodeString(it->second);
  if (!text) return {"", false};
  return {std::move(*text), true};
}

void setStringDefault(ObjectMap& m, std::string_view name, std::string_view text) {
  auto it = m.find(std::string(name));
  if (it == m.end() || isJSONEmpty(it->second)) m[std::string(name)] = mustMarshal(text);
}

void setIntDefault(ObjectMap& m, std::string_view name, int64_t n) {
  auto it = m.find(std::string(name));
  if (it == m.end() || isJSONZero(it->second) || it->second == "null") {
    m[std::string(name)] = fmt::format("{}", n);
  }
}

void setArrayDefault(ObjectMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  if (it == m.end() || isJSONNull(it->second)) m[std::string(name)] = "[]";
}

std::string mustMarshal(std::string_view text) {
  base::JsonWriter w;
  w.String(text);
  return Finish(w);
}

std::string mustMarshal(const char* text) { return mustMarshal(std::string_view(text)); }

std::string mustMarshal(bool b) { return b ? "true" : "false"; }

std::string mustMarshal(const std::vector<std::string>& texts) {
  base::JsonWriter w;
  w.BeginArray();
  for (const std::string& t : texts) w.String(t);
  w.EndArray();
  return Finish(w);
}

base::Result<std::string> migrationUUID() { return base::NewUUID(); }

}  // namespace ombrel::configversion
