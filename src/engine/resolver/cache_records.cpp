#include "engine/resolver/cache_records.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_encoder.h"
#include "engine/commandtext/trim.h"

namespace ombrel::resolver {
namespace {

using base::kOmitEmpty;
using nlohmann::json;

void WriteComposite(base::JsonWriter& w, const engine::CompositeDefinition& c) {
  w.BeginObject().StringArrayField("actions", c.Actions);
  if (c.InterActionDelayMs) w.IntField("inter_action_delay_ms", *c.InterActionDelayMs);
  w.EndObject();
}

void WriteEntry(base::JsonWriter& w, const CacheEntry& e) {
  w.BeginObject()
      .StringField("entry_id", e.EntryID, kOmitEmpty)
      .StringField("phrase", e.Phrase)
      .StringField("action", e.Action)
      .StringField("action_type", e.ActionType);
  if (e.Composite) WriteComposite(w.Key("composite"), *e.Composite);
  w.StringField("composite_fingerprint", e.CompositeFingerprint, kOmitEmpty)
      .StringField("source", e.Source, kOmitEmpty)
      .StringField("entry_kind", e.EntryKind, kOmitEmpty)
      .StringField("alias_group", e.AliasGroup, kOmitEmpty)
      .StringField("state_sig", e.StateSig, kOmitEmpty)
      .StringField("bindingSetId", e.BindingSetID, kOmitEmpty)
      .Float64Field("confidence", e.Confidence)
      .IntField("duration_ms", e.DurationMs, kOmitEmpty)
      .StringField("variable_template", e.VariableTemplate, kOmitEmpty)
      .IntField("variable_template_version", e.VariableTemplateVersion, kOmitEmpty)
      .IntField("variable_duration_min_ms", e.VariableDurationMinMs, kOmitEmpty)
      .IntField("variable_duration_max_ms", e.VariableDurationMaxMs, kOmitEmpty)
      .StringArrayField("keywords", e.Keywords, kOmitEmpty)
      .IntField("max_gap", e.MaxGap, kOmitEmpty)
      .BoolField("strict_order", e.StrictOrder, kOmitEmpty)
      .StringField("before_action_id", e.BeforeActionID, kOmitEmpty)
      .StringField("before_phrase", e.BeforePhrase, kOmitEmpty)
      .StringField("before_source", e.BeforeSource, kOmitEmpty)
      .BoolField("contextual", e.Contextual, kOmitEmpty)
      .StringField("tts_text", e.TTSText, kOmitEmpty)
      .StringField("generic_tts_text", e.GenericTTSText, kOmitEmpty)
      .StringField("speech_locale", e.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", e.ResponseLocale, kOmitEmpty)
      .StringField("input_policy_id", e.InputPolicyID, kOmitEmpty)
      .StringField("output_policy_id", e.OutputPolicyID, kOmitEmpty)
      .StringField("producer_policy_id", e.ProducerPolicyID, kOmitEmpty)
      .IntField("hit_count", e.HitCount)
      .TimeField("last_hit_at", e.LastHitAt)
      .TimeField("created_at", e.CreatedAt)
      .TimeField("updated_at", e.UpdatedAt)
      .TimeField("expires_at", e.ExpiresAt)
      .StringField("profile_id", e.ProfileID, kOmitEmpty)
      .StringField("semantic_game_fingerprint", e.SemanticGameFingerprint, kOmitEmpty)
      .StringField("action_schema_fingerprint", e.ActionSchemaFingerprint, kOmitEmpty)
      .StringField("translation_fingerprint", e.TranslationFingerprint, kOmitEmpty)
      .StringField("binding_scope_fingerprint", e.BindingScopeFingerprint, kOmitEmpty)
      .StringField("generation_version", e.GenerationVersion, kOmitEmpty)
      .StringField("prompt_version", e.PromptVersion, kOmitEmpty)
      .StringField("promotion_state", e.PromotionState, kOmitEmpty)
      .BoolField("stale", e.Stale, kOmitEmpty)
      .EndObject();
}

void WriteStarterGeneration(base::JsonWriter& w, const StarterGenerationState& s) {
  w.BeginObject()
      .StringField("profile_id", s.ProfileID)
      .StringField("status", s.Status)
      .StringField("guide_entry_id", s.GuideEntryID, kOmitEmpty)
      .TimeField("generated_at", s.GeneratedAt)
      .TimeField("expires_at", s.ExpiresAt)
      .StringField("semantic_game_fingerprint", s.SemanticGameFingerprint)
      .StringField("action_schema_fingerprint", s.ActionSchemaFingerprint)
      .StringField("binding_scope_fingerprint", s.BindingScopeFingerprint)
      .StringField("generation_version", s.GenerationVersion)
      .StringField("prompt_version", s.PromptVersion)
      .StringField("input_policy_id", s.InputPolicyID)
      .StringField("output_policy_id", s.OutputPolicyID)
      .StringField("producer_policy_id", s.ProducerPolicyID)
      .BoolField("classifier_used", s.ClassifierUsed, kOmitEmpty);
  if (!s.Rejected.empty()) {
    w.Key("rejected").BeginObject();
    for (const auto& [reason, count] : s.Rejected) w.IntField(reason, count);
    w.EndObject();
  }
  w.EndObject();
}

// Reads fields of one JSON object into a record. The first wrong type is kept and ends the
// decode; absent keys and nulls leave the field as it is (zero), as the file's first writer
// read them.
class FieldReader {
 public:
  FieldReader(const json& obj, std::string path, base::Error* err)
      : obj_(obj), path_(std::move(path)), err_(err) {}

  // The value of key, or null when absent, null or after an error.
  const json* Get(const char* key) {
    if (*err_) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Fail(const std::string& where, const char* want, const json& got) {
    if (!*err_) *err_ = base::Error::Format("{}: cannot read {} as {}", where, got.type_name(), want);
  }
  std::string Where(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  void String(const char* key, std::string& out) {
    if (const json* v = Get(key)) ReadString(Where(key), *v, out);
  }
  void Bool(const char* key, bool& out) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_boolean()) return Fail(Where(key), "bool", *v);
    out = v->get<bool>();
  }
  void Int(const char* key, int64_t& out) {
    if (const json* v = Get(key)) ReadInt(Where(key), *v, out);
  }
  void Float(const char* key, double& out) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_number()) return Fail(Where(key), "number", *v);
    out = v->get<double>();
  }
  void Time(const char* key, base::Time& out) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_string()) return Fail(Where(key), "time", *v);
    auto t = base::ParseRFC3339(v->get_ref<const std::string&>());
    if (!t) {
      if (!*err_) *err_ = base::Wrap(t.error(), Where(key));
      return;
    }
    out = *t;
  }
  void Strings(const char* key, std::vector<std::string>& out) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_array()) return Fail(Where(key), "list", *v);
    out.clear();
    for (const json& item : *v) {
      std::string s;
      if (!item.is_null()) ReadString(Where(key), item, s);
      out.push_back(std::move(s));
    }
  }
  // The object under key, for a nested reader; null when absent or not an object.
  const json* Object(const char* key) {
    const json* v = Get(key);
    if (!v) return nullptr;
    if (!v->is_object()) {
      Fail(Where(key), "object", *v);
      return nullptr;
    }
    return v;
  }
  const json* Array(const char* key) {
    const json* v = Get(key);
    if (!v) return nullptr;
    if (!v->is_array()) {
      Fail(Where(key), "list", *v);
      return nullptr;
    }
    return v;
  }

  void ReadString(const std::string& where, const json& v, std::string& out) {
    if (!v.is_string()) return Fail(where, "string", v);
    out = v.get<std::string>();
  }
  void ReadInt(const std::string& where, const json& v, int64_t& out) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.get<int64_t>();
    } else if (v.is_number_unsigned() &&
               v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      out = int64_t(v.get<uint64_t>());
    } else {
      Fail(where, "integer", v);
    }
  }

 private:
  const json& obj_;
  std::string path_;
  base::Error* err_;
};

void ReadComposite(const json& obj, const std::string& path, base::Error* err,
                   engine::CompositeDefinition& out) {
  FieldReader r(obj, path, err);
  r.Strings("actions", out.Actions);
  if (const json* v = r.Get("inter_action_delay_ms")) {
    int64_t delay = 0;
    r.ReadInt(r.Where("inter_action_delay_ms"), *v, delay);
    out.InterActionDelayMs = delay;
  }
}

void ReadEntry(const json& obj, const std::string& path, base::Error* err, CacheEntry& e) {
  FieldReader r(obj, path, err);
  r.String("entry_id", e.EntryID);
  r.String("phrase", e.Phrase);
  r.String("action", e.Action);
  r.String("action_type", e.ActionType);
  if (const json* c = r.Object("composite")) {
    e.Composite.emplace();
    ReadComposite(*c, r.Where("composite"), err, *e.Composite);
  }
  r.String("composite_fingerprint", e.CompositeFingerprint);
  r.String("source", e.Source);
  r.String("entry_kind", e.EntryKind);
  r.String("alias_group", e.AliasGroup);
  r.String("state_sig", e.StateSig);
  r.String("bindingSetId", e.BindingSetID);
  r.Float("confidence", e.Confidence);
  r.Int("duration_ms", e.DurationMs);
  r.String("variable_template", e.VariableTemplate);
  r.Int("variable_template_version", e.VariableTemplateVersion);
  r.Int("variable_duration_min_ms", e.VariableDurationMinMs);
  r.Int("variable_duration_max_ms", e.VariableDurationMaxMs);
  r.Strings("keywords", e.Keywords);
  r.Int("max_gap", e.MaxGap);
  r.Bool("strict_order", e.StrictOrder);
  r.String("before_action_id", e.BeforeActionID);
  r.String("before_phrase", e.BeforePhrase);
  r.String("before_source", e.BeforeSource);
  r.Bool("contextual", e.Contextual);
  r.String("tts_text", e.TTSText);
  r.String("generic_tts_text", e.GenericTTSText);
  r.String("speech_locale", e.SpeechLocale);
  r.String("response_locale", e.ResponseLocale);
  r.String("input_policy_id", e.InputPolicyID);
  r.String("output_policy_id", e.OutputPolicyID);
  r.String("producer_policy_id", e.ProducerPolicyID);
  r.Int("hit_count", e.HitCount);
  r.Time("last_hit_at", e.LastHitAt);
  r.Time("created_at", e.CreatedAt);
  r.Time("updated_at", e.UpdatedAt);
  r.Time("expires_at", e.ExpiresAt);
  r.String("profile_id", e.ProfileID);
  r.String("semantic_game_fingerprint", e.SemanticGameFingerprint);
  r.String("action_schema_fingerprint", e.ActionSchemaFingerprint);
  r.String("translation_fingerprint", e.TranslationFingerprint);
  r.String("binding_scope_fingerprint", e.BindingScopeFingerprint);
  r.String("generation_version", e.GenerationVersion);
  r.String("prompt_version", e.PromptVersion);
  r.String("promotion_state", e.PromotionState);
  r.Bool("stale", e.Stale);
}

void ReadStarterGeneration(const json& obj, const std::string& path, base::Error* err,
                           StarterGenerationState& s) {
  FieldReader r(obj, path, err);
  r.String("profile_id", s.ProfileID);
  r.String("status", s.Status);
  r.String("guide_entry_id", s.GuideEntryID);
  r.Time("generated_at", s.GeneratedAt);
  r.Time("expires_at", s.ExpiresAt);
  r.String("semantic_game_fingerprint", s.SemanticGameFingerprint);
  r.String("action_schema_fingerprint", s.ActionSchemaFingerprint);
  r.String("binding_scope_fingerprint", s.BindingScopeFingerprint);
  r.String("generation_version", s.GenerationVersion);
  r.String("prompt_version", s.PromptVersion);
  r.String("input_policy_id", s.InputPolicyID);
  r.String("output_policy_id", s.OutputPolicyID);
  r.String("producer_policy_id", s.ProducerPolicyID);
  r.Bool("classifier_used", s.ClassifierUsed);
  if (const json* rejected = r.Object("rejected")) {
    for (const auto& [reason, count] : rejected->items()) {
      if (count.is_null()) {
        s.Rejected[reason] = 0;
        continue;
      }
      r.ReadInt(r.Where("rejected") + "." + reason, count, s.Rejected[reason]);
    }
  }
}

}  // namespace

base::Result<std::string> EncodeCacheFile(const CacheFile& file) {
  base::JsonWriter w;
  w.BeginObject()
      .IntField("version", file.Version)
      .StringField("context_hash", file.ContextHash)
      .IntField("semantic_scope_version", file.SemanticScopeVersion, kOmitEmpty)
      .StringField("semantic_game_id", file.SemanticGameID, kOmitEmpty)
      .BoolField("needs_rebuild", file.NeedsRebuild, kOmitEmpty)
      .ArrayField("entries", file.Entries, WriteEntry);
  if (file.StarterGeneration) {
    WriteStarterGeneration(w.Key("starter_generation"), *file.StarterGeneration);
  }
  w.EndObject();
  return w.Finish();
}

base::Result<CacheFile> DecodeCacheFile(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return base::Failf("decode cache file: {}", e.what());
  }
  CacheFile file;
  if (doc.is_null()) return file;
  if (!doc.is_object()) {
    return base::Failf("decode cache file: cannot read {} as cache file", doc.type_name());
  }
  base::Error err;
  FieldReader r(doc, "", &err);
  r.Int("version", file.Version);
  r.String("context_hash", file.ContextHash);
  r.Int("semantic_scope_version", file.SemanticScopeVersion);
  r.String("semantic_game_id", file.SemanticGameID);
  r.Bool("needs_rebuild", file.NeedsRebuild);
  if (const json* entries = r.Array("entries")) {
    for (size_t i = 0; i < entries->size() && !err; ++i) {
      const json& item = (*entries)[i];
      const std::string where = "entries[" + std::to_string(i) + "]";
      CacheEntry& e = file.Entries.emplace_back();
      if (item.is_null()) continue;
      if (!item.is_object()) {
        r.Fail(where, "cache entry", item);
        break;
      }
      ReadEntry(item, where, &err, e);
    }
  }
  if (const json* starter = r.Object("starter_generation")) {
    ReadStarterGeneration(*starter, "starter_generation", &err,
                          file.StarterGeneration.emplace());
  }
  if (err) return base::Fail(base::Wrap(err, "decode cache file"));
  return file;
}

bool CacheOwnerScope::valid() const {
  return !commandtext::TrimSpace(accountID).empty() && !commandtext::TrimSpace(profileID).empty();
}

std::string CacheOwnerScope::mapKey() const {
  std::string key = accountID;
  key += '\0';
  key += profileID;
  return key;
}

base::Result<CacheOwnerScope> NewCacheOwnerScope(std::string_view account_id,
                                                 std::string_view profile_id) {
  CacheOwnerScope scope{std::string(commandtext::TrimSpace(account_id)),
                        std::string(commandtext::TrimSpace(profile_id))};
  if (scope.accountID.empty()) return base::Failf("cache account ID required");
  if (scope.profileID.empty()) return base::Failf("cache profile ID required");
  return scope;
}

const base::Error& CacheOwnerScopeRequired() {
  static const base::Error err = base::Error::New("valid cache owner scope required");
  return err;
}

}  // namespace ombrel::resolver
