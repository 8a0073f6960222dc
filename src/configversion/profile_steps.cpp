// The steps of "profiles.json". Every entry is edited as an object map, so members no step names
// survive; only the first step rebuilds the document around its entries.
#include <algorithm>
#include <vector>

#include "base/text/trim.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_raw.h"
#include "base/text/unicode.h"
#include "configversion/legacy_ids.h"
#include "configversion/raw_json.h"
#include "configversion/steps.h"

namespace ombrel::configversion {
namespace {

using Entry = ObjectMap;
using EntryChange = base::Error (*)(Entry&);

constexpr std::string_view kStarCitizenRemoved[] = {"eject", "give_up", "self_destruct",
                                                    "jettison_cargo"};
constexpr std::string_view kStarCitizenAdded[] = {
    "seat_general.v_emergency_exit",
    "seat_general.v_eject",
    "spaceship_general.v_self_destruct",
    "spaceship_mining.v_jettison_volatile_cargo",
    "player.force_respawn",
    "incapacitated.incapacitatedRespawn",
    "default.respawn",
};

// The raw value of a member; empty when absent.
std::string_view Member(const Entry& e, std::string_view name) {
  auto it = e.find(std::string(name));
  return it == e.end() ? std::string_view() : std::string_view(it->second);
}

template <typename List>
bool Contains(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The text of a member as a record reads it: every member matching the field, in order; null
// changes nothing; another kind fails.
base::Result<std::string> TextField(const MemberList& members, std::string_view field) {
  std::string out;
  for (std::string_view raw : FieldValues(members, field)) {
    auto text = DecodeString(raw);
    if (!text) return base::Fail(base::Wrapf(text.error(), "field {}", field));
    if (raw != "null") out = std::move(*text);
  }
  return out;
}

// Replaces each entry by change(entry); the first failure names the entry's index.
template <typename Change>
base::Error ChangeEntries(std::vector<RawValue>& entries, Change change) {
  for (size_t i = 0; i < entries.size(); ++i) {
    auto changed = change(entries[i]);
    if (!changed) return base::Wrapf(changed.error(), "migrate profile {}", i);
    entries[i] = std::move(*changed);
  }
  return {};
}

// ---- Step 0→1 ----

base::Result<RawValue> ManualCommandFromBinding(std::string_view raw) {
  const MemberList binding = TRY(DecodeMembers(raw));
  const std::string phrase = TRY(TextField(binding, "phrase"));
  const std::string action = TRY(TextField(binding, "action"));
  std::string type = TRY(TextField(binding, "type"));
  if (type.empty() || type == "manual" || type == "cached") type = "keyboard";
  const std::string id = TRY(migrationUUID());
  base::JsonWriter w;
  w.BeginObject()
      .StringField("id", id)
      .StringField("phrase", phrase)
      .StringField("action", action)
      .StringField("actionType", type)
      .BoolField("enabled", true)
      .EndObject();
  return w.Finish();
}

base::Error migrateBindingsToManualCommands(Entry& e) {
  auto bindings = DecodeArray(e["bindings"]);
  if (!bindings) return base::Wrap(bindings.error(), "unmarshal bindings");
  std::vector<RawValue> commands;
  for (const RawValue& b : *bindings) {
    auto command = ManualCommandFromBinding(b);
    if (!command) return base::Wrap(command.error(), "unmarshal bindings");
    commands.push_back(std::move(*command));
  }
  e["manualCommands"] = TRY(EncodeArray(commands));
  return {};
}

base::Result<RawValue> migrateProfileEntry(std::string_view raw) {
  Entry e = TRY(DecodeObject(raw));
  setStringDefault(e, "autoSwitchMode", "disabled");
  const bool had_delay = hasField(e, "pttReleaseDelay") && !isJSONEmpty(Member(e, "pttReleaseDelay"));
  setIntDefault(e, "pttReleaseDelay", 200);
  if (!had_delay) {
    auto it = e.find("includeGameDefaults");
    if (it == e.end() || isJSONFalse(it->second) || it->second == "null") {
      e["includeGameDefaults"] = mustMarshal(true);
    }
  }
  e.erase("pttInputType");
  if (isJSONTrue(Member(e, "sequencesEnabled"))) {
    setStringDefault(e, "sequenceInterruptionMode", "halt");
  }
  if (!hasField(e, "gameId") || isJSONEmpty(e["gameId"])) {
    auto [game, ok] = getStringField(e, "game");
    if (ok && !game.empty()) {
      if (auto id = GameIDForDisplayName(game)) e["gameId"] = mustMarshal(*id);
    }
  }
  if (hasField(e, "bindings") && !isJSONEmptyArray(e["bindings"]) &&
      (!hasField(e, "manualCommands") || isJSONEmptyArray(e["manualCommands"]))) {
    TRY(migrateBindingsToManualCommands(e));
  }
  return EncodeObject(e);
}

// ---- The shared frame of steps 1→2 onward ----

// Decodes the document, runs change on each entry and writes "version" and "profiles"; other
// top-level members stay. A null document is taken as an empty one.
template <typename Change>
base::Result<std::string> MigrateEntries(std::string_view data, int64_t version, Change change) {
  ObjectMap doc;
  if (!isJSONNull(data)) {
    auto decoded = DecodeObject(data);
    if (!decoded) return base::Fail(base::Wrap(decoded.error(), "unmarshal profiles wrapper"));
    doc = std::move(*decoded);
  }
  std::vector<RawValue> entries;
  if (hasField(doc, "profiles") && !isJSONNull(doc["profiles"])) {
    auto decoded = DecodeArray(doc["profiles"]);
    if (!decoded) return base::Fail(base::Wrap(decoded.error(), "unmarshal profiles"));
    entries = std::move(*decoded);
  }
  TRY(ChangeEntries(entries, change));
  doc["version"] = fmt::format("{}", version);
  doc["profiles"] = TRY(EncodeArray(entries));
  return EncodeObject(doc);
}

base::Result<std::string> MigrateEachEntry(std::string_view data, int64_t version,
                                           EntryChange change) {
  return MigrateEntries(data, version, [change](std::string_view raw) -> base::Result<RawValue> {
    Entry e = TRY(DecodeObject(raw));
    TRY(change(e));
    return EncodeObject(e);
  });
}

base::Result<RawValue> migrateProfileEntryV1ToV2(std::string_view raw) {
  Entry e = TRY(DecodeObject(raw));
  setArrayDefault(e, "bindingSets");
  setStringDefault(e, "activeBindingSetId", "");
  if (hasField(e, "bindingFiles") && !isJSONEmptyArray(e["bindingFiles"])) {
    auto files = DecodeArray(e["bindingFiles"]);
    if (!files) return base::Fail(base::Wrap(files.error(), "unmarshal bindingFiles"));
    for (RawValue& f : *files) {
      auto file = DecodeObject(f);
      if (!file) return base::Fail(base::Wrap(file.error(), "unmarshal bindingFiles"));
      setStringDefault(*file, "bindingSetId", "");
      f = TRY(EncodeObject(*file));
    }
    e["bindingFiles"] = TRY(EncodeArray(*files));
  }
  return EncodeObject(e);
}

// Sets the member to value when it is absent or null.
void SetWhenMissing(Entry& e, std::string_view name, std::string_view value) {
  auto it = e.find(std::string(name));
  if (it == e.end() || isJSONNull(it->second)) e[std::string(name)] = std::string(value);
}

std::string TrimLowerText(const Entry& e, std::string_view name) {
  return base::TrimLower(getStringField(e, name).first);
}

base::Error migrateStarCitizenConfirmActionsV4(Entry& e) {
  std::vector<std::string> kept;
  auto it = e.find("alwaysConfirmActions");
  if (it != e.end() && base::KindOfJson(it->second) == base::JsonKind::kArray) {
    for (const RawValue& raw : DecodeArray(it->second).value_or(std::vector<RawValue>{})) {
      std::string action = base::KindOfJson(raw) == base::JsonKind::kString
                               ? DecodeString(raw).value_or(std::string())
                               : std::string();
      if (Contains(kStarCitizenRemoved, action) || Contains(kept, action)) continue;
      kept.push_back(std::move(action));
    }
  }
  for (std::string_view added : kStarCitizenAdded) {
    if (!Contains(kept, added)) kept.emplace_back(added);
  }
  e["alwaysConfirmActions"] = mustMarshal(kept);
  return {};
}

bool shouldEnableDynamicWaitingResponses(const Entry& e) {
  std::string id = TrimLowerText(e, "personalityId");
  if (id.empty()) return false;
  if (auto renamed = RenamedPersonalityID(id)) id = std::string(*renamed);
  return !isBuiltInPersonalityID(id);
}

bool profileAutomaticDiscoveryConfigured(const Entry& e) {
  if (!supportedAutomaticDiscoveryGame(TrimLowerText(e, "gameId"))) return true;
  const bool switching_off =
      NameMatches(base::TrimUnicodeSpace(getStringField(e, "autoSwitchMode").first), "disabled");
  auto linked = e.find("linkedExecutables");
  const bool no_executables = linked == e.end() || isJSONEmptyArray(linked->second);
  const bool never_edited = base::TrimUnicodeSpace(getStringField(e, "createdAt").first) ==
                            base::TrimUnicodeSpace(getStringField(e, "updatedAt").first);
  return !(switching_off && no_executables && never_edited);
}

base::Error ChangeV2ToV3(Entry& e) {
  SetWhenMissing(e, "cacheWarmingEnabled", "true");
  return {};
}

base::Error ChangeV3ToV4(Entry& e) {
  SetWhenMissing(e, "bindingExecutionTimings",
                 R"({"instantPressMs":25,"longPressMs":2000,"shortPressMs":80})");
  if (getStringField(e, "gameId") == std::pair<std::string, bool>("star-citizen", true)) {
    return migrateStarCitizenConfirmActionsV4(e);
  }
  return {};
}

base::Error ChangeV4ToV5(Entry& e) {
  if (getStringField(e, "personalityId") == std::pair<std::string, bool>("beep-boop", true)) {
    e["personalityId"] = mustMarshal("default");
  }
  return {};
}

base::Error ChangeV5ToV6(Entry& e) {
  SetWhenMissing(e, "dynamicWaitingResponses", mustMarshal(shouldEnableDynamicWaitingResponses(e)));
  return {};
}

base::Error ChangeV6ToV7(Entry& e) {
  SetWhenMissing(e, "automaticDiscoveryConfigured",
                 mustMarshal(profileAutomaticDiscoveryConfigured(e)));
  return {};
}

base::Error ChangeV7ToV8(Entry& e) {
  auto [id, ok] = getStringField(e, "personalityId");
  if (!ok) return {};
  if (auto renamed = RenamedPersonalityID(base::TrimLower(id))) {
    e["personalityId"] = mustMarshal(*renamed);
  }
  return {};
}

base::Error ChangeV8ToV9(Entry& e) {
  SetWhenMissing(e, "responseLanguage", mustMarshal(""));
  auto [voice, ok] = getStringField(e, "voiceId");
  if (ok && isRetiredBuiltInVoiceID(voice)) e["voiceId"] = mustMarshal(kDefaultVoiceID);
  return {};
}

base::Error ChangeV9ToV10(Entry& e) {
  auto [voice, ok] = getStringField(e, "voiceId");
  if (ok && voice == kLastRetiredVoiceID) e["voiceId"] = mustMarshal(kDefaultVoiceID);
  return {};
}

}  // namespace

StepResult migrateProfilesV0ToV1(std::string_view data) {
  std::vector<RawValue> entries;
  if (base::TrimLeadingJSONSpace(data).starts_with('[')) {
    auto decoded = DecodeArray(data);
    if (!decoded) return base::Fail(base::Wrap(decoded.error(), "unmarshal profiles array"));
    entries = std::move(*decoded);
  } else {
    // The first files: an object whose "profiles" (in any letter case) holds the entries.
    auto members = DecodeMembers(data);
    if (!members) return base::Fail(base::Wrap(members.error(), "unmarshal profiles wrapper"));
    for (std::string_view raw : FieldValues(*members, "profiles")) {
      auto decoded = DecodeArray(raw);
      if (!decoded) return base::Fail(base::Wrap(decoded.error(), "unmarshal profiles wrapper"));
      entries = std::move(*decoded);
    }
  }
  TRY(ChangeEntries(entries, migrateProfileEntry));
  base::JsonWriter w;
  w.BeginObject().IntField("version", 1).Key("profiles").BeginArray();
  for (const RawValue& e : entries) w.Raw(e);
  w.EndArray().EndObject();
  return w.Finish();
}

StepResult migrateProfilesV1ToV2(std::string_view data) {
  return MigrateEntries(data, 2, migrateProfileEntryV1ToV2);
}
StepResult migrateProfilesV2ToV3(std::string_view data) { return MigrateEachEntry(data, 3, ChangeV2ToV3); }
StepResult migrateProfilesV3ToV4(std::string_view data) { return MigrateEachEntry(data, 4, ChangeV3ToV4); }
StepResult migrateProfilesV4ToV5(std::string_view data) { return MigrateEachEntry(data, 5, ChangeV4ToV5); }
StepResult migrateProfilesV5ToV6(std::string_view data) { return MigrateEachEntry(data, 6, ChangeV5ToV6); }
StepResult migrateProfilesV6ToV7(std::string_view data) { return MigrateEachEntry(data, 7, ChangeV6ToV7); }
StepResult migrateProfilesV7ToV8(std::string_view data) { return MigrateEachEntry(data, 8, ChangeV7ToV8); }
StepResult migrateProfilesV8ToV9(std::string_view data) { return MigrateEachEntry(data, 9, ChangeV8ToV9); }
StepResult migrateProfilesV9ToV10(std::string_view data) { return MigrateEachEntry(data, 10, ChangeV9ToV10); }

}  // namespace ombrel::configversion
