#include "app/profiles/profile_json.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::engine {

// A profile's sequence step is the engine's record; its table stands in the record's namespace,
// where the table reader looks for it.
constexpr auto JsonFieldsOf(const ProfileStep*) {
  using V = ProfileStep;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("value", &V::Value),
      JsonKey("inputKind", &V::InputKind, kOmitIfEmpty),
      JsonKey("duration", &V::Duration, kOmitIfEmpty),
      JsonKey("args", &V::Args, kOmitIfEmpty),
  };
}

}  // namespace ombrel::engine

namespace ombrel::app {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;
using nlohmann::json;

// The profile records' tables, read by the one table reader (an absent list reads back as
// absent, null list elements as empty). The local WriteValue below writes an absent list as null.

constexpr auto JsonFieldsOf(const Binding*) {
  using V = Binding;
  return std::tuple{JsonKey("phrase", &V::Phrase), JsonKey("action", &V::Action), JsonKey("type", &V::Type)};
}

constexpr auto JsonFieldsOf(const LinkedExecutable*) {
  using V = LinkedExecutable;
  return std::tuple{JsonKey("name", &V::name), JsonKey("path", &V::path), JsonKey("matchType", &V::matchType)};
}

constexpr auto JsonFieldsOf(const BindingFile*) {
  using V = BindingFile;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("bindingSetId", &V::BindingSetID, kOmitIfEmpty),
      JsonKey("fileName", &V::FileName),
      JsonKey("filePath", &V::FilePath),
      JsonKey("format", &V::Format),
      JsonKey("parserType", &V::ParserType),
      JsonKey("inputType", &V::InputType),
      JsonKey("order", &V::Order),
      JsonKey("enabled", &V::Enabled),
  };
}

constexpr auto JsonFieldsOf(const BindingSet*) {
  using V = BindingSet;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("name", &V::Name),
      JsonKey("description", &V::Description),
      JsonKey("priority", &V::Priority),
      JsonKey("categories", &V::Categories),
  };
}

constexpr auto JsonFieldsOf(const ManualCommand*) {
  using V = ManualCommand;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("phrase", &V::Phrase),
      JsonKey("aliases", &V::Aliases, kOmitIfEmpty),
      JsonKey("action", &V::Action),
      JsonKey("actionType", &V::ActionType),
      JsonKey("inputKind", &V::InputKind, kOmitIfEmpty),
      JsonKey("ttsResponse", &V::TtsResponse, kOmitIfEmpty),
      JsonKey("enabled", &V::Enabled),
  };
}

constexpr auto JsonFieldsOf(const LearnedCommand*) {
  using V = LearnedCommand;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("phrase", &V::Phrase),
      JsonKey("action", &V::Action),
      JsonKey("actionType", &V::ActionType),
      JsonKey("confidence", &V::Confidence),
      JsonKey("hitCount", &V::HitCount),
      JsonKey("createdAt", &V::CreatedAt),
  };
}


constexpr auto JsonFieldsOf(const Sequence*) {
  using V = Sequence;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("name", &V::Name),
      JsonKey("triggerPhrase", &V::TriggerPhrase),
      JsonKey("steps", &V::Steps),
      JsonKey("source", &V::Source),
      JsonKey("enabled", &V::Enabled),
      JsonKey("ttsStart", &V::TtsStart, kOmitIfEmpty),
      JsonKey("ttsEnd", &V::TtsEnd, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const PackConfirmationState*) {
  using V = PackConfirmationState;
  return std::tuple{JsonKey("defaults", &V::Defaults), JsonKey("overrides", &V::Overrides, kOmitIfEmpty)};
}

constexpr auto JsonFieldsOf(const Profile*) {
  using V = Profile;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("accountId", &V::AccountID, kOmitIfEmpty),
      JsonKey("gameAssociationId", &V::GameAssociationID, kOmitIfEmpty),
      JsonKey("name", &V::Name),
      JsonKey("game", &V::Game),
      JsonKey("active", &V::Active),
      JsonKey("wakeWord", &V::WakeWord),
      JsonKey("voiceId", &V::VoiceID),
      JsonKey("feedbackMode", &V::FeedbackMode),
      JsonKey("personalityId", &V::PersonalityID),
      JsonKey("responseLanguage", &V::ResponseLanguage, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings),
      JsonKey("createdAt", &V::CreatedAt),
      JsonKey("updatedAt", &V::UpdatedAt),
      JsonKey("autoSwitchMode", &V::AutoSwitchMode),
      JsonKey("linkedExecutables", &V::LinkedExecutables),
      JsonKey("automaticDiscoveryConfigured", &V::AutomaticDiscoveryConfigured),
      JsonKey("includeGameDefaults", &V::IncludeGameDefaults),
      JsonKey("gameDefaultsOrder", &V::GameDefaultsOrder, kOmitIfEmpty),
      JsonKey("autoListen", &V::AutoListen),
      JsonKey("pttEnabled", &V::PttEnabled),
      JsonKey("pttBinding", &V::PttBinding),
      JsonKey("pttReleaseDelay", &V::PttReleaseDelay),
      JsonKey("pttToneEnabled", &V::PttToneEnabled),
      JsonKey("quickReactEnabled", &V::QuickReactEnabled),
      JsonKey("sequencesEnabled", &V::SequencesEnabled),
      JsonKey("sequenceInterruptionMode", &V::SequenceInterruptionMode),
      JsonKey("sniperEnabled", &V::SniperEnabled),
      JsonKey("sniperBinding", &V::SniperBinding),
      JsonKey("sniperCaptureMode", &V::SniperCaptureMode),
      JsonKey("sniperQuickWidth", &V::SniperQuickWidth),
      JsonKey("sniperQuickHeight", &V::SniperQuickHeight),
      JsonKey("bindingFiles", &V::BindingFiles),
      JsonKey("bindingSets", &V::BindingSets),
      JsonKey("activeBindingSetId", &V::ActiveBindingSetID),
      JsonKey("cacheWarmingEnabled", &V::CacheWarmingEnabled),
      JsonKey("bindingExecutionTimings", &V::BindingExecutionTimings),
      JsonKey("manualCommands", &V::ManualCommands),
      JsonKey("learnedCommands", &V::LearnedCommands),
      JsonKey("sequences", &V::Sequences),
      JsonKey("waitForTts", &V::WaitForTTS),
      JsonKey("stopSequenceOnNewAction", &V::StopSequenceOnNewAction),
      JsonKey("alwaysConfirmActions", &V::AlwaysConfirmActions),
      JsonKey("packConfirmationState", &V::PackConfirmationState, kOmitIfEmpty),
      JsonKey("allowUnverifiedActions", &V::AllowUnverifiedActions),
      JsonKey("allowLongerResponses", &V::AllowLongerResponses),
      JsonKey("dynamicWaitingResponses", &V::DynamicWaitingResponses),
      JsonKey("addressMeAs", &V::AddressMeAs, kOmitIfEmpty),
      JsonKey("gameId", &V::GameID),
      JsonKey("vjoyMappings", &V::VjoyMappings),
      JsonKey("watchers", &V::Watchers, kOmitIfEmpty),
  };
}

namespace {

template <typename T>
struct IsNullableList : std::false_type {};
template <typename T>
struct IsNullableList<NullableList<T>> : std::true_type {};

template <typename T>
concept ProfileRecord =
    std::is_same_v<T, Binding> || std::is_same_v<T, LinkedExecutable> || std::is_same_v<T, BindingFile> ||
    std::is_same_v<T, BindingSet> || std::is_same_v<T, ManualCommand> || std::is_same_v<T, LearnedCommand> ||
    std::is_same_v<T, SequenceStep> || std::is_same_v<T, Sequence> || std::is_same_v<T, PackConfirmationState> ||
    std::is_same_v<T, Profile>;

// ---- Writing ----

template <typename T>
void WriteValue(JsonWriter& w, const T& v);

template <ProfileRecord T>
void WriteRecord(JsonWriter& w, const T& v) {
  w.BeginObject();
  base::ForEachJsonField(JsonFieldsOf(&v), [&](const auto& f) {
    const auto& value = v.*(f.member);
    if constexpr (IsNullableList<std::remove_cvref_t<decltype(value)>>::value) {
      if (f.Has(kOmitIfEmpty) && value.empty()) return true;
    } else {
      if (f.Has(kOmitIfEmpty) && base::JsonValueIsEmpty(value)) return true;
    }
    w.Key(f.key);
    WriteValue(w, value);
    return true;
  });
  w.EndObject();
}

template <typename T>
void WriteValue(JsonWriter& w, const T& v) {
  if constexpr (IsNullableList<T>::value) {
    if (v.IsAbsent()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v) WriteValue(w, e);
    w.EndArray();
  } else if constexpr (ProfileRecord<T>) {
    WriteRecord(w, v);
  } else {
    base::WriteJsonValue(w, v);
  }
}

// ---- Reading ----

// A fresh record by the one table reader; out is left as it was on an error.
template <ProfileRecord T>
base::Error ReadRecord(const json& j, T& out) {
  return engine::ReadJsonRecord(j, out, engine::kJsonPathReader);
}

}  // namespace

void WriteJson(JsonWriter& w, const BindingSet& s) { WriteRecord(w, s); }
void WriteJson(JsonWriter& w, const PackConfirmationState& s) { WriteRecord(w, s); }
void WriteJson(JsonWriter& w, const Profile& p) { WriteRecord(w, p); }

base::Error ReadJson(const json& j, BindingSet& out) { return ReadRecord(j, out); }
base::Error ReadJson(const json& j, Profile& out) { return ReadRecord(j, out); }

base::Result<std::string> EncodeProfile(const Profile& p) {
  JsonWriter w;
  WriteJson(w, p);
  return w.Finish();
}

base::Result<Profile> DecodeProfile(std::string_view text) {
  if (base::Error err = base::CheckJsonNesting(text)) return base::Fail(base::Wrap(err, "invalid JSON"));
  json j = base::ParseJson(text);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  if (!j.is_object()) return base::Fail(engine::JsonTypeError("an object", j));
  Profile p;
  TRY(ReadJson(j, p));
  return p;
}

base::Result<std::string> EncodeProfilesFile(const std::vector<Profile>& profiles) {
  std::vector<const Profile*> records;
  records.reserve(profiles.size());
  for (const Profile& p : profiles) records.push_back(&p);
  return EncodeProfilesFile(records);
}

base::Result<std::string> EncodeProfilesFile(const std::vector<const Profile*>& profiles) {
  JsonWriter w;
  w.BeginObject()
      .IntField("version", kProfilesFileVersion)
      .ArrayField("profiles", profiles, [](JsonWriter& w, const Profile* p) { WriteJson(w, *p); })
      .EndObject();
  std::string compact = TRY(w.Finish());
  return base::IndentJson(compact, "", "  ");
}

namespace {

// The manual commands of each profile of the file, decoded while the parser reaches them and
// dropped from its tree: a profile of a hundred thousand commands never stands as a whole
// document of them beside its records. What is read is what reading the whole tree gives: the
// last of repeated keys, the first failing command's error in the list's place among the fields.
class streamedCommands {
 public:
  struct List {
    bool streamed = false;  // the profile's "manualCommands" is an array, read here
    NullableList<ManualCommand> commands;
    base::Error err;  // the first command that did not read, with its place
    size_t seen = 0;
  };

  // The parser's callback: false drops the value from the tree.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        stack_.push_back({event == E::object_start, {}});
        if (InCommandList()) {
          lists_[profile_] = List{};
          lists_[profile_].streamed = true;
        }
        return true;
      case E::key:
        stack_.back().key = parsed.get<std::string>();
        if (stack_.size() == 1 && stack_.back().key == "profiles") {  // the last one counts
          lists_.clear();
          profile_ = 0;
        }
        if (AtProfileMember("manualCommands")) lists_[profile_] = List{};
        return true;
      case E::object_end:
      case E::array_end:
        // A list read whole is cut to its size: it grew by doubling, and the record keeps it.
        if (event == E::array_end && InCommandList()) lists_[profile_].commands.shrink_to_fit();
        stack_.pop_back();
        return Element(parsed);
      case E::value:
        return Element(parsed);
    }
    return true;
  }

  // The profiles' lists by their place in "profiles" (none for a profile without one).
  List* ListOf(size_t profile) {
    auto it = lists_.find(profile);
    return it == lists_.end() || !it->second.streamed ? nullptr : &it->second;
  }

 private:
  struct frame {
    bool object;
    std::string key;  // of an object: its last key
  };
  // Root object > "profiles" array > profile object > "manualCommands" array > element.
  bool InProfiles() const {
    return stack_.size() >= 2 && stack_[0].object && stack_[0].key == "profiles" && !stack_[1].object;
  }
  bool AtProfileMember(std::string_view key) const {
    return stack_.size() == 3 && InProfiles() && stack_[2].object && stack_[2].key == key;
  }
  bool InCommandList() const {
    return stack_.size() == 4 && InProfiles() && stack_[2].object && stack_[2].key == "manualCommands" &&
           !stack_[3].object;
  }
  // A value just completed: a profile's end moves the place on; a command is taken.
  bool Element(json& parsed) {
    if (stack_.size() == 2 && InProfiles()) ++profile_;
    return InCommandList() ? Take(parsed) : true;
  }

  bool Take(json& element) {
    List& list = lists_[profile_];
    const size_t i = list.seen++;
    if (list.err) return false;
    ManualCommand c{};
    if (base::Error err = ReadRecord(element, c)) {
      list.err = engine::JsonFieldBelow("manualCommands", engine::JsonElementBelow(i, std::move(err)));
      return false;
    }
    list.commands.push_back(std::move(c));
    return false;
  }

  std::vector<frame> stack_;
  size_t profile_ = 0;  // the place in "profiles" of the profile being read
  std::map<size_t, List> lists_;
};

// ReadJson of a profile whose manual commands were read as the file was parsed.
base::Error ReadStreamedProfile(const json& j, Profile& out, streamedCommands::List* list) {
  if (!list) return ReadJson(j, out);
  TRY(engine::RequireJsonObject(j, engine::kJsonPathReader));
  Profile v{};
  base::Error err;
  base::ForEachJsonField(JsonFieldsOf(&v), [&](const auto& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v.*(f.member))>, NullableList<ManualCommand>>) {
      if (list->err) {
        err = std::move(list->err);
      } else {
        v.*(f.member) = std::move(list->commands);
      }
      return !err;
    }
    err = engine::ReadJsonTableField(j, f.key, v.*(f.member), f.rules, engine::kJsonPathReader);
    return !err;
  });
  if (err) return err;
  out = std::move(v);
  return {};
}

}  // namespace

base::Result<std::vector<Profile>> DecodeProfilesFile(std::string_view text) {
  if (base::Error err = base::CheckJsonNesting(text)) return base::Fail(base::Wrap(err, "invalid JSON"));
  streamedCommands streamed;
  json j = json::parse(text, std::ref(streamed), false);
  if (j.is_discarded()) return base::Failf("invalid JSON");
  const engine::JsonTableReader& reader = engine::kJsonPathReader;
  TRY(engine::RequireJsonObject(j, reader));
  int64_t version = 0;
  TRY(engine::ReadJsonTableField(j, "version", version, base::kJsonPlain, reader));
  std::vector<Profile> profiles;
  auto list = j.find("profiles");
  if (list != j.end() && !list->is_null()) {
    if (!list->is_array()) {
      return base::Fail(engine::JsonFieldBelow("profiles", reader.refuse("profiles", engine::JsonWant::kList, *list)));
    }
    profiles.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      base::Error err = ReadStreamedProfile((*list)[i], profiles[i], streamed.ListOf(i));
      if (err) return base::Fail(engine::JsonFieldBelow("profiles", engine::JsonElementBelow(i, std::move(err))));
    }
  }
  return profiles;
}

}  // namespace ombrel::app
