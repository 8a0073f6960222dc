#include "engine/resolver/cachefile/cache_records.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <optional>

#include "base/formats/bounded_json.h"
#include "base/concurrency/heap_release.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_raw.h"
#include "base/formats/json_record.h"
#include "base/text/trim.h"
#include "engine/json/json_record_read.h"
#include "engine/resolver/cachefile/cache_entry_quick_read.h"
#include "engine/resolver/cachefile/json_outline.h"
#include "engine/resolver/cachefile/parallel_chunks.h"

namespace ombrel::resolver {
namespace {

using base::JsonKey;
using base::kOmitIfEmpty;
using nlohmann::json;

// The composite of an entry, read by the strict composite reader.
struct CompositeJson {
  engine::CompositeDefinition value;
};

base::Error ReadJson(const json& j, CompositeJson& out) {
  return engine::ReadStrictCompositeDefinition(j, out.value);
}

template <typename M>
base::Error ReadMember(const json& j, std::string_view key, M& out, base::JsonRule rules) {
  if constexpr (std::is_same_v<M, std::optional<engine::CompositeDefinition>>) {
    std::optional<CompositeJson> composite;
    TRY(engine::ReadJsonTableField(j, key, composite, rules, engine::kJsonPathReader));
    if (composite) out = std::move(composite->value);
    return {};
  } else {
    return engine::ReadJsonTableField(j, key, out, rules, engine::kJsonPathReader);
  }
}

// Read in place: members the file does not hold keep their values.
template <typename T>
base::Error ReadFields(const json& j, T& out) {
  TRY(engine::RequireJsonObject(j, engine::kJsonPathReader));
  base::Error err;
  base::ForEachJsonField<T>([&](const auto& f) {
    err = ReadMember(j, f.key, out.*(f.member), f.rules);
    return !err;
  });
  return err;
}

}  // namespace

constexpr auto JsonFieldsOf(const CacheEntry*) {
  using V = CacheEntry;
  return std::tuple{
      JsonKey("entry_id", &V::EntryID, kOmitIfEmpty),
      JsonKey("phrase", &V::Phrase),
      JsonKey("action", &V::Action),
      JsonKey("action_type", &V::ActionType),
      JsonKey("composite", &V::Composite, kOmitIfEmpty),
      JsonKey("composite_fingerprint", &V::CompositeFingerprint, kOmitIfEmpty),
      JsonKey("source", &V::Source, kOmitIfEmpty),
      JsonKey("entry_kind", &V::EntryKind, kOmitIfEmpty),
      JsonKey("alias_group", &V::AliasGroup, kOmitIfEmpty),
      JsonKey("state_sig", &V::StateSig, kOmitIfEmpty),
      JsonKey("bindingSetId", &V::BindingSetID, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence),
      JsonKey("duration_ms", &V::DurationMs, kOmitIfEmpty),
      JsonKey("variable_template", &V::VariableTemplate, kOmitIfEmpty),
      JsonKey("variable_template_version", &V::VariableTemplateVersion, kOmitIfEmpty),
      JsonKey("variable_duration_min_ms", &V::VariableDurationMinMs, kOmitIfEmpty),
      JsonKey("variable_duration_max_ms", &V::VariableDurationMaxMs, kOmitIfEmpty),
      JsonKey("keywords", &V::Keywords, kOmitIfEmpty),
      JsonKey("max_gap", &V::MaxGap, kOmitIfEmpty),
      JsonKey("strict_order", &V::StrictOrder, kOmitIfEmpty),
      JsonKey("before_action_id", &V::BeforeActionID, kOmitIfEmpty),
      JsonKey("before_phrase", &V::BeforePhrase, kOmitIfEmpty),
      JsonKey("before_source", &V::BeforeSource, kOmitIfEmpty),
      JsonKey("contextual", &V::Contextual, kOmitIfEmpty),
      JsonKey("tts_text", &V::TTSText, kOmitIfEmpty),
      JsonKey("generic_tts_text", &V::GenericTTSText, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("input_policy_id", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("output_policy_id", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("producer_policy_id", &V::ProducerPolicyID, kOmitIfEmpty),
      JsonKey("hit_count", &V::HitCount),
      JsonKey("last_hit_at", &V::LastHitAt),
      JsonKey("created_at", &V::CreatedAt),
      JsonKey("updated_at", &V::UpdatedAt),
      JsonKey("expires_at", &V::ExpiresAt),
      JsonKey("profile_id", &V::ProfileID, kOmitIfEmpty),
      JsonKey("semantic_game_fingerprint", &V::SemanticGameFingerprint, kOmitIfEmpty),
      JsonKey("action_schema_fingerprint", &V::ActionSchemaFingerprint, kOmitIfEmpty),
      JsonKey("translation_fingerprint", &V::TranslationFingerprint, kOmitIfEmpty),
      JsonKey("binding_scope_fingerprint", &V::BindingScopeFingerprint, kOmitIfEmpty),
      JsonKey("generation_version", &V::GenerationVersion, kOmitIfEmpty),
      JsonKey("prompt_version", &V::PromptVersion, kOmitIfEmpty),
      JsonKey("promotion_state", &V::PromotionState, kOmitIfEmpty),
      JsonKey("stale", &V::Stale, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const StarterGenerationState*) {
  using V = StarterGenerationState;
  return std::tuple{
      JsonKey("profile_id", &V::ProfileID),
      JsonKey("status", &V::Status),
      JsonKey("guide_entry_id", &V::GuideEntryID, kOmitIfEmpty),
      JsonKey("generated_at", &V::GeneratedAt),
      JsonKey("expires_at", &V::ExpiresAt),
      JsonKey("semantic_game_fingerprint", &V::SemanticGameFingerprint),
      JsonKey("action_schema_fingerprint", &V::ActionSchemaFingerprint),
      JsonKey("binding_scope_fingerprint", &V::BindingScopeFingerprint),
      JsonKey("generation_version", &V::GenerationVersion),
      JsonKey("prompt_version", &V::PromptVersion),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("producer_policy_id", &V::ProducerPolicyID),
      JsonKey("classifier_used", &V::ClassifierUsed, kOmitIfEmpty),
      JsonKey("rejected", &V::Rejected, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const CacheFile*) {
  using V = CacheFile;
  return std::tuple{
      JsonKey("version", &V::Version),
      JsonKey("context_hash", &V::ContextHash),
      JsonKey("semantic_scope_version", &V::SemanticScopeVersion, kOmitIfEmpty),
      JsonKey("semantic_game_id", &V::SemanticGameID, kOmitIfEmpty),
      JsonKey("needs_rebuild", &V::NeedsRebuild, kOmitIfEmpty),
      JsonKey("entries", &V::Entries),
      JsonKey("starter_generation", &V::StarterGeneration, kOmitIfEmpty),
  };
}

void WriteJson(base::JsonWriter& w, const CacheEntry& e) { base::WriteJsonRecord(w, e); }
void WriteJson(base::JsonWriter& w, const StarterGenerationState& s) { base::WriteJsonRecord(w, s); }
void WriteJson(base::JsonWriter& w, const CacheFile& file) { base::WriteJsonRecord(w, file); }

base::Error ReadJson(const json& j, CacheEntry& e) { return ReadFields(j, e); }
base::Error ReadJson(const json& j, StarterGenerationState& s) { return ReadFields(j, s); }
base::Error ReadJson(const json& j, CacheFile& file) { return ReadFields(j, file); }

base::Result<std::string> EncodeCacheFile(const CacheFile& file) {
  base::JsonWriter w;
  WriteJson(w, file);
  return w.Finish();
}

base::Result<std::string> EncodeCacheFileAs(const CacheFile& file, int64_t version, std::string out) {
  base::JsonWriter w(std::move(out));
  base::WriteJsonRecordWith(w, file, &CacheFile::Version, version);
  return w.Finish();
}

base::Error EncodeCacheFileInPieces(const CacheFile& file, int64_t version, size_t piece_bytes,
                                    const std::function<base::Error(std::string&)>& spill) {
  std::string buffer;
  buffer.reserve(piece_bytes + piece_bytes / 4);  // a piece ends at the first value past its size
  base::JsonWriter w(std::move(buffer));
  w.SpillEvery(piece_bytes, spill);
  base::WriteJsonRecordWith(w, file, &CacheFile::Version, version);
  std::string last = TRY(w.Finish());
  return spill(last);
}

namespace {

// Files this large have their entries decoded on several threads.
constexpr size_t kParallelDecodeBytes = 1 << 20;
// A decode that gives its text back does so a part of about this size at a time.
constexpr size_t kGiveBackBytes = 1 << 20;

}  // namespace

std::optional<CacheFileOutline> OutlineCacheFile(std::string_view text) {
  if (text.size() < kParallelDecodeBytes) return std::nullopt;
  // The entries are outlined while the file is: they are nearly all of its bytes.
  std::vector<std::string_view> items;
  // The entries are walked in parts side by side, each from where this writer ends one object
  // and begins the next (no entry holds a list of objects): walked in order, the outline was
  // the largest step of a load on one thread.
  const ElementSync sync{R"(},{")", 2, MaxChunkThreads()};
  auto members = OutlineJsonObject(text, "entries", items, sync);
  if (!members) return std::nullopt;
  std::string_view entries;
  int found = 0;
  for (const auto& [key, value] : *members) {
    if (key != "entries") continue;
    entries = value;
    ++found;
  }
  if (found != 1) return std::nullopt;
  CacheFileOutline out;
  const size_t begin = static_cast<size_t>(entries.data() - text.data());
  out.rest = text.substr(0, begin);
  out.rest += "[]";
  out.rest += text.substr(begin + entries.size());
  out.entries = std::move(items);
  return out;
}

std::optional<CacheFile> DecodeOutlinedCacheFile(const CacheFileOutline& outline, std::span<char> give_back) {
  // Every part is checked here (the rest of the file, then each entry on the workers), which
  // together check the whole text.
  if (base::CheckJsonSyntax(outline.rest)) return std::nullopt;
  CacheFile file;
  try {
    if (ReadJson(json::parse(outline.rest), file)) return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }

  const std::vector<std::string_view>& items = outline.entries;
  std::vector<CacheEntry> decoded = SizedFaultedSideBySide<CacheEntry>(items.size(), MaxChunkThreads());
  std::atomic<bool> failed = false;
  ForEachChunk(items.size(), MaxChunkThreads(), [&](size_t begin, size_t end) {
    // One table a chunk: its entries share one block for each repeated text.
    CacheEntryQuickReadShared shared;
    // The part of the text given back so far: this chunk's own, up to the entries it decoded.
    char* given = nullptr;
    auto giveBackTo = [&](const char* upto) {
      if (!given) return;
      base::DiscardPages(given, static_cast<size_t>(upto - given));
      given += upto - given;
    };
    if (!give_back.empty() && begin < end && give_back.data() <= items[begin].data() &&
        items[end - 1].data() + items[end - 1].size() <= give_back.data() + give_back.size()) {
      given = give_back.data() + (items[begin].data() - give_back.data());
    }
    for (size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
      const std::string_view item = items[i];
      if (given && item.data() - given >= static_cast<std::ptrdiff_t>(kGiveBackBytes)) giveBackTo(item.data());
      // The quick reader reads only valid JSON: what it declines is checked here.
      if (ReadCacheEntryQuickly(item, decoded[i], &shared)) continue;
      if (base::CheckJsonSyntax(item)) {
        failed = true;
        return;
      }
      decoded[i] = CacheEntry{};
      try {
        if (ReadJson(json::parse(item), decoded[i])) failed = true;
      } catch (const json::exception&) {
        failed = true;
      }
    }
    if (begin < end) giveBackTo(items[end - 1].data() + items[end - 1].size());
  });
  if (failed) return std::nullopt;
  file.Entries = std::move(decoded);
  return file;
}

base::Result<CacheFile> DecodeCacheFile(std::string_view text) {
  if (std::optional<CacheFileOutline> outline = OutlineCacheFile(text)) {
    if (std::optional<CacheFile> file = DecodeOutlinedCacheFile(*outline)) return std::move(*file);
  }
  return DecodeCacheFileWhole(text);
}

base::Result<CacheFile> DecodeCacheFileWhole(std::string_view text) {
  auto doc = base::DecodeJson(text);
  if (!doc) return base::Fail(base::Wrap(doc.error(), "decode cache file"));
  CacheFile file;
  if (base::Error err = ReadJson(*doc, file)) {
    return base::Fail(base::Wrap(err, "decode cache file"));
  }
  return file;
}

bool CacheOwnerScope::valid() const {
  return !base::TrimUnicodeSpace(accountID).empty() && !base::TrimUnicodeSpace(profileID).empty();
}

std::string CacheOwnerScope::mapKey() const {
  std::string key = accountID;
  key += '\0';
  key += profileID;
  return key;
}

base::Result<CacheOwnerScope> NewCacheOwnerScope(std::string_view account_id,
                                                 std::string_view profile_id) {
  CacheOwnerScope scope{std::string(base::TrimUnicodeSpace(account_id)),
                        std::string(base::TrimUnicodeSpace(profile_id))};
  if (scope.accountID.empty()) return base::Failf("cache account ID required");
  if (scope.profileID.empty()) return base::Failf("cache profile ID required");
  return scope;
}

const base::Error& CacheOwnerScopeRequired() {
  static const base::Error err = base::Error::New("valid cache owner scope required");
  return err;
}

}  // namespace ombrel::resolver
