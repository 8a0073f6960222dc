#include "app/profiles/profile_json.h"

#include <nlohmann/json.hpp>

#include "base/json_encoder.h"
#include "engine/json_read.h"

namespace ombrel::app {
namespace {

using base::JsonWriter;
using base::kOmitEmpty;
using engine::JsonObjectReader;
using nlohmann::json;

// ---- Writing ----

template <typename T, typename Each>
void ListField(JsonWriter& w, std::string_view key, const NullableList<T>& list, Each&& each) {
  if (list.IsAbsent()) {
    w.Key(key).Null();
    return;
  }
  w.ArrayField(key, list, each);
}

void WriteStrings(JsonWriter& w, std::string_view key, const NullableList<std::string>& list) {
  ListField(w, key, list, [](JsonWriter& w, const std::string& s) { w.String(s); });
}

void WriteLegacyBinding(JsonWriter& w, const LegacyBinding& b) {
  w.BeginObject()
      .StringField("phrase", b.Phrase)
      .StringField("action", b.Action)
      .StringField("type", b.Type)
      .EndObject();
}

void WriteLink(JsonWriter& w, const LinkedExecutable& l) {
  w.BeginObject()
      .StringField("name", l.name)
      .StringField("path", l.path)
      .StringField("matchType", l.matchType)
      .EndObject();
}

void WriteBindingFile(JsonWriter& w, const BindingFile& f) {
  w.BeginObject()
      .StringField("id", f.ID)
      .StringField("bindingSetId", f.BindingSetID, kOmitEmpty)
      .StringField("fileName", f.FileName)
      .StringField("filePath", f.FilePath)
      .StringField("format", f.Format)
      .StringField("parserType", f.ParserType)
      .StringField("inputType", f.InputType)
      .IntField("order", f.Order)
      .BoolField("enabled", f.Enabled)
      .EndObject();
}

void WriteManualCommand(JsonWriter& w, const ManualCommand& c) {
  w.BeginObject()
      .StringField("id", c.ID)
      .StringField("phrase", c.Phrase)
      .StringArrayField("aliases", c.Aliases, kOmitEmpty)
      .StringField("action", c.Action)
      .StringField("actionType", c.ActionType)
      .StringField("inputKind", c.InputKind, kOmitEmpty)
      .StringField("ttsResponse", c.TtsResponse, kOmitEmpty)
      .BoolField("enabled", c.Enabled)
      .EndObject();
}

void WriteLearnedCommand(JsonWriter& w, const LearnedCommand& c) {
  w.BeginObject()
      .StringField("id", c.ID)
      .StringField("phrase", c.Phrase)
      .StringField("action", c.Action)
      .StringField("actionType", c.ActionType)
      .Float64Field("confidence", c.Confidence)
      .IntField("hitCount", c.HitCount)
      .StringField("createdAt", c.CreatedAt)
      .EndObject();
}

void WriteStep(JsonWriter& w, const SequenceStep& s) {
  w.BeginObject()
      .StringField("type", s.Type)
      .StringField("value", s.Value)
      .StringField("inputKind", s.InputKind, kOmitEmpty)
      .IntField("duration", s.Duration, kOmitEmpty)
      .MapField("args", s.Args, [](JsonWriter& w, const std::string& v) { w.String(v); },
                kOmitEmpty)
      .EndObject();
}

void WriteSequence(JsonWriter& w, const Sequence& s) {
  w.BeginObject()
      .StringField("id", s.ID)
      .StringField("name", s.Name)
      .StringField("triggerPhrase", s.TriggerPhrase);
  ListField(w, "steps", s.Steps, WriteStep);
  w.StringField("source", s.Source)
      .BoolField("enabled", s.Enabled)
      .StringField("ttsStart", s.TtsStart, kOmitEmpty)
      .StringField("ttsEnd", s.TtsEnd, kOmitEmpty)
      .EndObject();
}

// ---- Reading ----

base::Error ReadStringValue(const json& j, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return engine::JsonTypeError("a string", j);
  out = j.get<std::string>();
  return {};
}

// A list under key: missing or null marks it absent; each element is read by read(element, out).
template <typename T, typename Read>
base::Error ReadList(const json& obj, std::string_view key, NullableList<T>& out, Read&& read) {
  const json* v = nullptr;
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) v = &*it;
  }
  if (!v || v->is_null()) {
    out.MarkAbsent();
    return {};
  }
  if (!v->is_array()) return base::Wrapf(engine::JsonTypeError("an array", *v), "{}", key);
  NullableList<T> items;
  items.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    T item{};
    if (base::Error err = read((*v)[i], item)) return base::Wrapf(std::move(err), "{}[{}]", key, i);
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T, typename Read>
base::Error ReadPlainList(const json& obj, std::string_view key, std::vector<T>& out, Read&& read) {
  NullableList<T> list;
  TRY(ReadList(obj, key, list, read));
  out = std::move(list);
  return {};
}

// An object of texts or flags under key; missing or null leaves it empty.
template <typename V, typename Read>
base::Error ReadMap(const json& obj, std::string_view key, std::map<std::string, V>& out, Read&& read) {
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (!obj.is_object() || it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return base::Wrapf(engine::JsonTypeError("an object", *it), "{}", key);
  std::map<std::string, V> items;
  for (const auto& [name, value] : it->items()) {
    V item{};
    if (base::Error err = read(value, item)) return base::Wrapf(std::move(err), "{}.{}", key, name);
    items[name] = std::move(item);
  }
  out = std::move(items);
  return {};
}

base::Error ReadBoolValue(const json& j, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return engine::JsonTypeError("a boolean", j);
  out = j.get<bool>();
  return {};
}

base::Error ReadLegacyBinding(const json& j, LegacyBinding& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("phrase", out.Phrase));
  TRY(r.String("action", out.Action));
  TRY(r.String("type", out.Type));
  return {};
}

base::Error ReadLink(const json& j, LinkedExecutable& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("name", out.name));
  TRY(r.String("path", out.path));
  TRY(r.String("matchType", out.matchType));
  return {};
}

base::Error ReadBindingFile(const json& j, BindingFile& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("id", out.ID));
  TRY(r.String("bindingSetId", out.BindingSetID));
  TRY(r.String("fileName", out.FileName));
  TRY(r.String("filePath", out.FilePath));
  TRY(r.String("format", out.Format));
  TRY(r.String("parserType", out.ParserType));
  TRY(r.String("inputType", out.InputType));
  TRY(r.Int("order", out.Order));
  TRY(r.Bool("enabled", out.Enabled));
  return {};
}

base::Error ReadManualCommand(const json& j, ManualCommand& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("id", out.ID));
  TRY(r.String("phrase", out.Phrase));
  TRY(ReadPlainList(j, "aliases", out.Aliases, ReadStringValue));
  TRY(r.String("action", out.Action));
  TRY(r.String("actionType", out.ActionType));
  TRY(r.String("inputKind", out.InputKind));
  TRY(r.String("ttsResponse", out.TtsResponse));
  TRY(r.Bool("enabled", out.Enabled));
  return {};
}

base::Error ReadLearnedCommand(const json& j, LearnedCommand& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("id", out.ID));
  TRY(r.String("phrase", out.Phrase));
  TRY(r.String("action", out.Action));
  TRY(r.String("actionType", out.ActionType));
  TRY(r.Float64("confidence", out.Confidence));
  TRY(r.Int("hitCount", out.HitCount));
  TRY(r.String("createdAt", out.CreatedAt));
  return {};
}

base::Error ReadStep(const json& j, SequenceStep& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("type", out.Type));
  TRY(r.String("value", out.Value));
  TRY(r.String("inputKind", out.InputKind));
  TRY(r.Int("duration", out.Duration));
  TRY(ReadMap(j, "args", out.Args, ReadStringValue));
  return {};
}

base::Error ReadSequence(const json& j, Sequence& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  TRY(r.String("id", out.ID));
  TRY(r.String("name", out.Name));
  TRY(r.String("triggerPhrase", out.TriggerPhrase));
  TRY(ReadList(j, "steps", out.Steps, ReadStep));
  TRY(r.String("source", out.Source));
  TRY(r.Bool("enabled", out.Enabled));
  TRY(r.String("ttsStart", out.TtsStart));
  TRY(r.String("ttsEnd", out.TtsEnd));
  return {};
}

base::Error ReadPackState(const json& j, PackConfirmationState& out) {
  TRY(JsonObjectReader::Open(j));
  TRY(ReadList(j, "defaults", out.Defaults, ReadStringValue));
  TRY(ReadMap(j, "overrides", out.Overrides, ReadBoolValue));
  return {};
}

template <typename T>
base::Error ReadEngineRecord(const json& j, T& out) {
  return engine::ReadJson(j, out);
}

}  // namespace

void WriteJson(JsonWriter& w, const BindingSet& s) {
  w.BeginObject()
      .StringField("id", s.ID)
      .StringField("name", s.Name)
      .StringField("description", s.Description)
      .IntField("priority", s.Priority);
  WriteStrings(w, "categories", s.Categories);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const PackConfirmationState& s) {
  w.BeginObject();
  WriteStrings(w, "defaults", s.Defaults);
  w.MapField("overrides", s.Overrides, [](JsonWriter& w, bool v) { w.Bool(v); }, kOmitEmpty);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Profile& p) {
  w.BeginObject()
      .StringField("id", p.ID)
      .StringField("accountId", p.AccountID, kOmitEmpty)
      .StringField("gameAssociationId", p.GameAssociationID, kOmitEmpty)
      .StringField("name", p.Name)
      .StringField("game", p.Game)
      .BoolField("active", p.Active)
      .StringField("wakeWord", p.WakeWord)
      .StringField("voiceId", p.VoiceID)
      .StringField("feedbackMode", p.FeedbackMode)
      .StringField("personalityId", p.PersonalityID)
      .StringField("responseLanguage", p.ResponseLanguage, kOmitEmpty);
  ListField(w, "bindings", p.Bindings, WriteLegacyBinding);
  w.StringField("createdAt", p.CreatedAt)
      .StringField("updatedAt", p.UpdatedAt)
      .StringField("autoSwitchMode", p.AutoSwitchMode);
  ListField(w, "linkedExecutables", p.LinkedExecutables, WriteLink);
  w.BoolField("automaticDiscoveryConfigured", p.AutomaticDiscoveryConfigured)
      .BoolField("includeGameDefaults", p.IncludeGameDefaults)
      .IntField("gameDefaultsOrder", p.GameDefaultsOrder, kOmitEmpty)
      .BoolField("autoListen", p.AutoListen)
      .BoolField("pttEnabled", p.PttEnabled)
      .StringField("pttBinding", p.PttBinding)
      .IntField("pttReleaseDelay", p.PttReleaseDelay)
      .BoolField("pttToneEnabled", p.PttToneEnabled)
      .BoolField("quickReactEnabled", p.QuickReactEnabled)
      .BoolField("sequencesEnabled", p.SequencesEnabled)
      .StringField("sequenceInterruptionMode", p.SequenceInterruptionMode)
      .BoolField("sniperEnabled", p.SniperEnabled)
      .StringField("sniperBinding", p.SniperBinding)
      .StringField("sniperCaptureMode", p.SniperCaptureMode)
      .IntField("sniperQuickWidth", p.SniperQuickWidth)
      .IntField("sniperQuickHeight", p.SniperQuickHeight);
  ListField(w, "bindingFiles", p.BindingFiles, WriteBindingFile);
  ListField(w, "bindingSets", p.BindingSets,
            [](JsonWriter& w, const BindingSet& s) { WriteJson(w, s); });
  w.StringField("activeBindingSetId", p.ActiveBindingSetID)
      .BoolField("cacheWarmingEnabled", p.CacheWarmingEnabled);
  w.Key("bindingExecutionTimings");
  engine::WriteJson(w, p.BindingExecutionTimings);
  ListField(w, "manualCommands", p.ManualCommands, WriteManualCommand);
  ListField(w, "learnedCommands", p.LearnedCommands, WriteLearnedCommand);
  ListField(w, "sequences", p.Sequences, WriteSequence);
  w.BoolField("waitForTts", p.WaitForTTS).BoolField("stopSequenceOnNewAction", p.StopSequenceOnNewAction);
  WriteStrings(w, "alwaysConfirmActions", p.AlwaysConfirmActions);
  if (p.PackConfirmationState) {
    w.Key("packConfirmationState");
    WriteJson(w, *p.PackConfirmationState);
  }
  w.BoolField("allowUnverifiedActions", p.AllowUnverifiedActions)
      .BoolField("allowLongerResponses", p.AllowLongerResponses)
      .BoolField("dynamicWaitingResponses", p.DynamicWaitingResponses)
      .StringField("addressMeAs", p.AddressMeAs, kOmitEmpty)
      .StringField("gameId", p.GameID);
  ListField(w, "vjoyMappings", p.VjoyMappings,
            [](JsonWriter& w, const engine::VJoyDeviceMapping& m) { engine::WriteJson(w, m); });
  if (!p.Watchers.empty()) {
    w.ArrayField("watchers", p.Watchers,
                 [](JsonWriter& w, const engine::WatcherConfig& c) { engine::WriteJson(w, c); });
  }
  w.EndObject();
}

base::Error ReadJson(const json& j, BindingSet& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  BindingSet s;
  TRY(r.String("id", s.ID));
  TRY(r.String("name", s.Name));
  TRY(r.String("description", s.Description));
  TRY(r.Int("priority", s.Priority));
  TRY(ReadList(j, "categories", s.Categories, ReadStringValue));
  out = std::move(s);
  return {};
}

base::Error ReadJson(const json& j, Profile& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  Profile p;
  TRY(r.String("id", p.ID));
  TRY(r.String("accountId", p.AccountID));
  TRY(r.String("gameAssociationId", p.GameAssociationID));
  TRY(r.String("name", p.Name));
  TRY(r.String("game", p.Game));
  TRY(r.Bool("active", p.Active));
  TRY(r.String("wakeWord", p.WakeWord));
  TRY(r.String("voiceId", p.VoiceID));
  TRY(r.String("feedbackMode", p.FeedbackMode));
  TRY(r.String("personalityId", p.PersonalityID));
  TRY(r.String("responseLanguage", p.ResponseLanguage));
  TRY(ReadList(j, "bindings", p.Bindings, ReadLegacyBinding));
  TRY(r.String("createdAt", p.CreatedAt));
  TRY(r.String("updatedAt", p.UpdatedAt));
  TRY(r.String("autoSwitchMode", p.AutoSwitchMode));
  TRY(ReadList(j, "linkedExecutables", p.LinkedExecutables, ReadLink));
  TRY(r.Bool("automaticDiscoveryConfigured", p.AutomaticDiscoveryConfigured));
  TRY(r.Bool("includeGameDefaults", p.IncludeGameDefaults));
  TRY(r.Int("gameDefaultsOrder", p.GameDefaultsOrder));
  TRY(r.Bool("autoListen", p.AutoListen));
  TRY(r.Bool("pttEnabled", p.PttEnabled));
  TRY(r.String("pttBinding", p.PttBinding));
  TRY(r.Int("pttReleaseDelay", p.PttReleaseDelay));
  TRY(r.Bool("pttToneEnabled", p.PttToneEnabled));
  TRY(r.Bool("quickReactEnabled", p.QuickReactEnabled));
  TRY(r.Bool("sequencesEnabled", p.SequencesEnabled));
  TRY(r.String("sequenceInterruptionMode", p.SequenceInterruptionMode));
  TRY(r.Bool("sniperEnabled", p.SniperEnabled));
  TRY(r.String("sniperBinding", p.SniperBinding));
  TRY(r.String("sniperCaptureMode", p.SniperCaptureMode));
  TRY(r.Int("sniperQuickWidth", p.SniperQuickWidth));
  TRY(r.Int("sniperQuickHeight", p.SniperQuickHeight));
  TRY(ReadList(j, "bindingFiles", p.BindingFiles, ReadBindingFile));
  TRY(ReadList(j, "bindingSets", p.BindingSets,
               [](const json& e, BindingSet& s) { return ReadJson(e, s); }));
  TRY(r.String("activeBindingSetId", p.ActiveBindingSetID));
  TRY(r.Bool("cacheWarmingEnabled", p.CacheWarmingEnabled));
  TRY(r.Object("bindingExecutionTimings", p.BindingExecutionTimings));
  TRY(ReadList(j, "manualCommands", p.ManualCommands, ReadManualCommand));
  TRY(ReadList(j, "learnedCommands", p.LearnedCommands, ReadLearnedCommand));
  TRY(ReadList(j, "sequences", p.Sequences, ReadSequence));
  TRY(r.Bool("waitForTts", p.WaitForTTS));
  TRY(r.Bool("stopSequenceOnNewAction", p.StopSequenceOnNewAction));
  TRY(ReadList(j, "alwaysConfirmActions", p.AlwaysConfirmActions, ReadStringValue));
  if (auto it = j.find("packConfirmationState"); it != j.end() && !it->is_null()) {
    PackConfirmationState s;
    TRY_WRAP(ReadPackState(*it, s), "packConfirmationState");
    p.PackConfirmationState = std::move(s);
  }
  TRY(r.Bool("allowUnverifiedActions", p.AllowUnverifiedActions));
  TRY(r.Bool("allowLongerResponses", p.AllowLongerResponses));
  TRY(r.Bool("dynamicWaitingResponses", p.DynamicWaitingResponses));
  TRY(r.String("addressMeAs", p.AddressMeAs));
  TRY(r.String("gameId", p.GameID));
  TRY(ReadList(j, "vjoyMappings", p.VjoyMappings, ReadEngineRecord<engine::VJoyDeviceMapping>));
  TRY(ReadList(j, "watchers", p.Watchers, ReadEngineRecord<engine::WatcherConfig>));
  out = std::move(p);
  return {};
}

base::Result<std::string> EncodeProfile(const Profile& p) {
  JsonWriter w;
  WriteJson(w, p);
  return w.Finish();
}

base::Result<Profile> DecodeProfile(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  if (!j.is_object()) return base::Fail(engine::JsonTypeError("an object", j));
  Profile p;
  TRY(ReadJson(j, p));
  return p;
}

base::Result<std::string> EncodeProfilesFile(const std::vector<Profile>& profiles) {
  JsonWriter w;
  w.BeginObject()
      .IntField("version", kProfilesFileVersion)
      .ArrayField("profiles", profiles, [](JsonWriter& w, const Profile& p) { WriteJson(w, p); })
      .EndObject();
  std::string compact = TRY(w.Finish());
  return base::IndentJson(compact, "", "  ");
}

base::Result<std::vector<Profile>> DecodeProfilesFile(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  auto r = TRY(JsonObjectReader::Open(j));
  int64_t version = 0;
  TRY(r.Int("version", version));
  NullableList<Profile> profiles;
  TRY(ReadList(j, "profiles", profiles, [](const json& e, Profile& p) { return ReadJson(e, p); }));
  return std::vector<Profile>(std::move(profiles));
}

}  // namespace ombrel::app
