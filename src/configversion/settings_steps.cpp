// The steps of "settings.json", of the personalities and corrections files, and of the decrypted
// learned-command cache. Each decodes the document as an object map, changes the members it
// names and writes "version".
#include <functional>

#include "base/text/trim.h"
#include "base/formats/json_raw.h"
#include "base/text/unicode.h"
#include "configversion/legacy_ids.h"
#include "configversion/raw_json.h"
#include "configversion/steps.h"

namespace ombrel::configversion {
namespace {

// The document as an object map; null, which older builds could not have written but a user
// could, is taken as an empty object.
base::Result<ObjectMap> DecodeDocument(std::string_view data) {
  if (isJSONNull(data)) return ObjectMap{};
  return DecodeObject(data);
}

// A change to the document, then "version" and the compact encoding.
template <typename Change>
StepResult Step(std::string_view data, int64_t version, Change change) {
  ObjectMap doc = TRY(DecodeDocument(data));
  TRY(change(doc));
  doc["version"] = fmt::format("{}", version);
  return EncodeObject(doc);
}

// A member that holds an object: absent or null gives an empty one; another kind fails.
base::Result<ObjectMap> NestedObject(const ObjectMap& doc, const std::string& name) {
  auto it = doc.find(name);
  if (it == doc.end() || isJSONNull(it->second)) return ObjectMap{};
  return DecodeObject(it->second);
}

base::Error EditNested(ObjectMap& doc, const std::string& name,
                       const std::function<void(ObjectMap&)>& edit) {
  ObjectMap nested = TRY(NestedObject(doc, name));
  edit(nested);
  doc[name] = TRY(EncodeObject(nested));
  return {};
}

base::Error NoChange(ObjectMap&) { return {}; }

// A bare array becomes the "items" of an object; an object keeps its members.
StepResult ItemsV0ToV1(std::string_view data) {
  if (base::TrimLeadingJSONSpace(data).starts_with('[')) {
    TRY(CheckValid(data));
    return EncodeObject(ObjectMap{{"items", std::string(data)}, {"version", "1"}});
  }
  return Step(data, 1, NoChange);
}

// Entries the resolver generated itself in older builds rather than learned from the user.
bool IsGeneratedSource(std::string_view source) {
  const std::string s = base::TrimLower(source);
  return s == "ai_prewarm" || s == "supported_seed";
}

base::Result<bool> GeneratedCacheEntry(std::string_view raw) {
  const MemberList entry = TRY(DecodeMembers(raw));  // null: an entry without a source
  std::string source;
  for (std::string_view value : FieldValues(entry, "source")) {
    auto text = DecodeString(value);
    if (!text) return base::Fail(base::Wrap(text.error(), "field source"));
    if (value != "null") source = std::move(*text);
  }
  return IsGeneratedSource(source);
}

}  // namespace

StepResult migrateSettingsV0ToV1(std::string_view data) { return Step(data, 1, NoChange); }

StepResult migrateSettingsV1ToV2(std::string_view data) {
  return Step(data, 2, [](ObjectMap& doc) -> base::Error {
    bool complete = false;
    if (auto it = doc.find("setupComplete"); it != doc.end()) complete = TRY(DecodeBool(it->second));
    doc["setupState"] = mustMarshal(complete ? "configured" : "not_started");
    return {};
  });
}

StepResult migrateSettingsV2ToV3(std::string_view data) {
  return Step(data, 3, [](ObjectMap& doc) -> base::Error {
    if (!hasField(doc, "gameDiscovery")) doc["gameDiscovery"] = R"({"scanRoots":[]})";
    return {};
  });
}

StepResult migrateSettingsV3ToV4(std::string_view data) {
  return Step(data, 4, [](ObjectMap& doc) -> base::Error {
    doc.erase("primaryProfileId");
    return {};
  });
}

StepResult migrateSettingsV4ToV5(std::string_view data) {
  return Step(data, 5, [](ObjectMap& doc) {
    return EditNested(doc, "analytics",
                      [](ObjectMap& a) { a["anonymousStatistics"] = mustMarshal("unset"); });
  });
}

StepResult migrateSettingsV5ToV6(std::string_view data) {
  return Step(data, 6, [](ObjectMap& doc) {
    return EditNested(doc, "analytics", [](ObjectMap& a) {
      a["anonymousStatisticsEpoch"] = "1";
      a["productAnalyticsEpoch"] = "1";
    });
  });
}

StepResult migrateSettingsV6ToV7(std::string_view data) {
  return Step(data, 7, [](ObjectMap& doc) {
    return EditNested(doc, "voice", [](ObjectMap& v) {
      if (auto it = v.find("responseLanguage"); it == v.end() || it->second == "null") {
        v["responseLanguage"] = mustMarshal("");
      }
      auto [voice, ok] = getStringField(v, "voiceId");
      if (ok && isRetiredBuiltInVoiceID(voice)) v["voiceId"] = mustMarshal(kDefaultVoiceID);
    });
  });
}

StepResult migrateSettingsV7ToV8(std::string_view data) {
  return Step(data, 8, [](ObjectMap& doc) -> base::Error {
    auto it = doc.find("voice");
    if (it == doc.end() || isJSONNull(it->second)) return {};
    ObjectMap voice = TRY(DecodeObject(it->second));
    if (getStringField(voice, "voiceId") == std::pair<std::string, bool>(kLastRetiredVoiceID, true)) {
      voice["voiceId"] = mustMarshal(kDefaultVoiceID);
    }
    if (auto o = voice.find("voiceOverrides"); o != voice.end() && !isJSONNull(o->second)) {
      ObjectMap overrides = TRY(DecodeObject(o->second));
      overrides.erase(std::string(kLastRetiredVoiceID));
      o->second = TRY(EncodeObject(overrides));
    }
    it->second = TRY(EncodeObject(voice));
    return {};
  });
}

StepResult migratePersonalitiesV0ToV1(std::string_view data) { return ItemsV0ToV1(data); }
StepResult migrateCorrectionsV0ToV1(std::string_view data) { return ItemsV0ToV1(data); }

StepResult migrateCacheV0ToV1(std::string_view data) { return Step(data, 1, NoChange); }

StepResult migrateCacheV1ToV2(std::string_view data) {
  return Step(data, 2, [](ObjectMap& doc) -> base::Error {
    std::vector<RawValue> kept;
    if (auto it = doc.find("entries"); it != doc.end()) {
      std::vector<RawValue> entries = TRY(DecodeArray(it->second));
      for (RawValue& entry : entries) {
        if (!TRY(GeneratedCacheEntry(entry))) kept.push_back(std::move(entry));
      }
    }
    doc["entries"] = TRY(EncodeArray(kept));
    return {};
  });
}

}  // namespace ombrel::configversion
