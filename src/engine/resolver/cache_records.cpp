#include "engine/resolver/cache_records.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <thread>

#include "base/json_encoder.h"
#include "base/json_raw.h"
#include "engine/commandtext/trim.h"
#include "engine/resolver/cache_entry_quick_read.h"
#include "engine/resolver/json_outline.h"
#include "engine/json_read.h"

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

// A field error of a value below key, with key in front of its path.
base::Error Below(const std::string& key, base::Error err) {
  if (!err) return err;
  std::string path = key;
  std::string problem = err.Message();
  if (const auto* fe = dynamic_cast<const engine::JsonFieldError*>(err.detail())) {
    if (!fe->path().empty()) path += "." + fe->path();
    problem = fe->problem();
  }
  return base::Error(std::make_shared<engine::JsonFieldError>(std::move(path), std::move(problem)));
}

// Times are RFC 3339 text; null or absent leaves the zero time.
base::Error ReadTime(const engine::JsonObjectReader& r, const json& obj, const char* key,
                     base::Time& out) {
  std::string text;
  TRY(r.String(key, text));
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) return Below(key, t.error());
  out = *t;
  return {};
}

// The composite of an entry, read through the reader's nesting of optional records.
struct CompositeJson {
  engine::CompositeDefinition value;
};

base::Error ReadJson(const json& j, CompositeJson& out) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  TRY(r.StringList("actions", out.value.Actions));
  if (auto it = j.find("inter_action_delay_ms"); it != j.end() && !it->is_null()) {
    int64_t delay = 0;
    TRY(r.Int("inter_action_delay_ms", delay));
    out.value.InterActionDelayMs = delay;
  }
  return {};
}

}  // namespace

void WriteJson(base::JsonWriter& w, const CacheEntry& e) { WriteEntry(w, e); }

void WriteJson(base::JsonWriter& w, const StarterGenerationState& s) {
  WriteStarterGeneration(w, s);
}

void WriteJson(base::JsonWriter& w, const CacheFile& file) {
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
}

base::Error ReadJson(const json& j, CacheEntry& e) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  TRY(r.String("entry_id", e.EntryID));
  TRY(r.String("phrase", e.Phrase));
  TRY(r.String("action", e.Action));
  TRY(r.String("action_type", e.ActionType));
  std::optional<CompositeJson> composite;
  TRY(r.Optional("composite", composite));
  if (composite) e.Composite = std::move(composite->value);
  TRY(r.String("composite_fingerprint", e.CompositeFingerprint));
  TRY(r.String("source", e.Source));
  TRY(r.String("entry_kind", e.EntryKind));
  TRY(r.String("alias_group", e.AliasGroup));
  TRY(r.String("state_sig", e.StateSig));
  TRY(r.String("bindingSetId", e.BindingSetID));
  TRY(r.Float64("confidence", e.Confidence));
  TRY(r.Int("duration_ms", e.DurationMs));
  TRY(r.String("variable_template", e.VariableTemplate));
  TRY(r.Int("variable_template_version", e.VariableTemplateVersion));
  TRY(r.Int("variable_duration_min_ms", e.VariableDurationMinMs));
  TRY(r.Int("variable_duration_max_ms", e.VariableDurationMaxMs));
  TRY(r.StringList("keywords", e.Keywords));
  TRY(r.Int("max_gap", e.MaxGap));
  TRY(r.Bool("strict_order", e.StrictOrder));
  TRY(r.String("before_action_id", e.BeforeActionID));
  TRY(r.String("before_phrase", e.BeforePhrase));
  TRY(r.String("before_source", e.BeforeSource));
  TRY(r.Bool("contextual", e.Contextual));
  TRY(r.String("tts_text", e.TTSText));
  TRY(r.String("generic_tts_text", e.GenericTTSText));
  TRY(r.String("speech_locale", e.SpeechLocale));
  TRY(r.String("response_locale", e.ResponseLocale));
  TRY(r.String("input_policy_id", e.InputPolicyID));
  TRY(r.String("output_policy_id", e.OutputPolicyID));
  TRY(r.String("producer_policy_id", e.ProducerPolicyID));
  TRY(r.Int("hit_count", e.HitCount));
  TRY(ReadTime(r, j, "last_hit_at", e.LastHitAt));
  TRY(ReadTime(r, j, "created_at", e.CreatedAt));
  TRY(ReadTime(r, j, "updated_at", e.UpdatedAt));
  TRY(ReadTime(r, j, "expires_at", e.ExpiresAt));
  TRY(r.String("profile_id", e.ProfileID));
  TRY(r.String("semantic_game_fingerprint", e.SemanticGameFingerprint));
  TRY(r.String("action_schema_fingerprint", e.ActionSchemaFingerprint));
  TRY(r.String("translation_fingerprint", e.TranslationFingerprint));
  TRY(r.String("binding_scope_fingerprint", e.BindingScopeFingerprint));
  TRY(r.String("generation_version", e.GenerationVersion));
  TRY(r.String("prompt_version", e.PromptVersion));
  TRY(r.String("promotion_state", e.PromotionState));
  TRY(r.Bool("stale", e.Stale));
  return {};
}

base::Error ReadJson(const json& j, StarterGenerationState& s) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  TRY(r.String("profile_id", s.ProfileID));
  TRY(r.String("status", s.Status));
  TRY(r.String("guide_entry_id", s.GuideEntryID));
  TRY(ReadTime(r, j, "generated_at", s.GeneratedAt));
  TRY(ReadTime(r, j, "expires_at", s.ExpiresAt));
  TRY(r.String("semantic_game_fingerprint", s.SemanticGameFingerprint));
  TRY(r.String("action_schema_fingerprint", s.ActionSchemaFingerprint));
  TRY(r.String("binding_scope_fingerprint", s.BindingScopeFingerprint));
  TRY(r.String("generation_version", s.GenerationVersion));
  TRY(r.String("prompt_version", s.PromptVersion));
  TRY(r.String("input_policy_id", s.InputPolicyID));
  TRY(r.String("output_policy_id", s.OutputPolicyID));
  TRY(r.String("producer_policy_id", s.ProducerPolicyID));
  TRY(r.Bool("classifier_used", s.ClassifierUsed));
  if (auto it = j.find("rejected"); it != j.end() && !it->is_null()) {
    auto counts = engine::JsonObjectReader::Open(*it);
    if (!counts) return Below("rejected", counts.error());
    for (const auto& [reason, count] : it->items()) {
      TRY(Below("rejected", counts->Int(reason, s.Rejected[reason])));
    }
  }
  return {};
}

base::Error ReadJson(const json& j, CacheFile& file) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  TRY(r.Int("version", file.Version));
  TRY(r.String("context_hash", file.ContextHash));
  TRY(r.Int("semantic_scope_version", file.SemanticScopeVersion));
  TRY(r.String("semantic_game_id", file.SemanticGameID));
  TRY(r.Bool("needs_rebuild", file.NeedsRebuild));
  TRY(r.List("entries", file.Entries));
  TRY(r.Optional("starter_generation", file.StarterGeneration));
  return {};
}

base::Result<std::string> EncodeCacheFile(const CacheFile& file) {
  base::JsonWriter w;
  WriteJson(w, file);
  return w.Finish();
}

namespace {

// Files this large have their entries decoded on several threads.
constexpr size_t kParallelDecodeBytes = 1 << 20;
constexpr size_t kMaxDecodeThreads = 8;

// The entries of a valid file decoded side by side, each exactly as the whole-document reader
// decodes it: by the quick entry reader, or by the record reader where that one declines. Anything unusual (invalid text, a repeated or missing "entries", any error at
// all) gives none, and the whole-document reader then answers, with its own error.
std::optional<CacheFile> DecodeCacheFileInParallel(std::string_view text) {
  // Split by the outline alone; every part is checked below (the rest of the file here, the
  // entries on the workers), which together check the whole text.
  auto members = OutlineJsonObject(text);
  if (!members) return std::nullopt;
  std::string_view entries;
  int found = 0;
  for (const auto& [key, value] : *members) {
    if (key != "entries") continue;
    entries = value;
    ++found;
  }
  if (found != 1) return std::nullopt;
  const std::optional<std::vector<std::string_view>> items = OutlineJsonArray(entries);
  if (!items) return std::nullopt;

  // The rest of the file, with the entries left out, read as before.
  const size_t begin = static_cast<size_t>(entries.data() - text.data());
  std::string rest(text.substr(0, begin));
  rest += "[]";
  rest += text.substr(begin + entries.size());
  if (base::CheckJsonSyntax(rest)) return std::nullopt;
  CacheFile file;
  try {
    if (ReadJson(json::parse(rest), file)) return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }

  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxDecodeThreads);
  const size_t per = (items->size() + threads - 1) / std::max<size_t>(threads, 1);
  std::vector<CacheEntry> decoded(items->size());
  std::vector<char> failed(threads, 0);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads && t * per < items->size(); ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t * per; i < std::min(items->size(), (t + 1) * per); ++i) {
        const std::string_view item = (*items)[i];
        if (base::CheckJsonSyntax(item)) {
          failed[t] = 1;
          return;
        }
        if (ReadCacheEntryQuickly(item, decoded[i])) continue;
        decoded[i] = CacheEntry{};
        try {
          if (ReadJson(json::parse(item), decoded[i])) {
            failed[t] = 1;
            return;
          }
        } catch (const json::exception&) {
          failed[t] = 1;
          return;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
  file.Entries = std::move(decoded);
  return file;
}

}  // namespace

base::Result<CacheFile> DecodeCacheFile(std::string_view text) {
  if (text.size() >= kParallelDecodeBytes) {
    if (std::optional<CacheFile> file = DecodeCacheFileInParallel(text)) return std::move(*file);
  }
  return DecodeCacheFileWhole(text);
}

base::Result<CacheFile> DecodeCacheFileWhole(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return base::Failf("decode cache file: {}", e.what());
  }
  CacheFile file;
  if (base::Error err = ReadJson(doc, file)) {
    return base::Fail(base::Wrap(err, "decode cache file"));
  }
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
