// One owner's learned-command cache as it is kept in memory and sealed into the owner's
// ".omc" file, and the owner scope every private cache file is keyed by.
//
// The records are plain values: copying one copies everything it holds, so a copy never
// shares a list, map or composite with its original. An entry's texts are SharedText values,
// whose blocks copies share unseen (nothing changes a block in place): ten thousand entries
// carry the same policy IDs and fingerprints, and most of their texts are empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/text/shared_text.h"
#include "base/text/shared_text_list.h"
#include "base/time/time.h"
#include "engine/records/composite_definition.h"
#include "engine/json/json_fwd.h"

namespace ombrel::resolver {

// The record of the last starter-command generation for an owner; the resolver only
// carries it.
struct StarterGenerationState {
  std::string ProfileID{};                // "profile_id"
  std::string Status{};                   // "status"
  std::string GuideEntryID{};             // "guide_entry_id", left out when empty
  base::Time GeneratedAt{};               // "generated_at"
  base::Time ExpiresAt{};                 // "expires_at"
  std::string SemanticGameFingerprint{};  // "semantic_game_fingerprint"
  std::string ActionSchemaFingerprint{};  // "action_schema_fingerprint"
  std::string BindingScopeFingerprint{};  // "binding_scope_fingerprint"
  std::string GenerationVersion{};        // "generation_version"
  std::string PromptVersion{};            // "prompt_version"
  std::string InputPolicyID{};            // "input_policy_id"
  std::string OutputPolicyID{};           // "output_policy_id"
  std::string ProducerPolicyID{};         // "producer_policy_id"
  bool ClassifierUsed = false;            // "classifier_used", left out when false
  std::map<std::string, int64_t> Rejected{};  // "rejected": reason to count, left out when empty

  friend bool operator==(const StarterGenerationState&, const StarterGenerationState&) = default;
};

// One learned or starter-generated phrase. Every key but "phrase", "action", "action_type",
// "confidence", "hit_count" and the four times is left out when empty, zero or false.
struct CacheEntry {
  base::SharedText EntryID{};     // "entry_id"; set for starter-generated entries
  base::SharedText Phrase{};      // "phrase": the phrase as learned (display text)
  base::SharedText Action{};      // "action": action ID
  base::SharedText ActionType{};  // "action_type": e.g. "single_action", "composite_action"
  std::optional<engine::CompositeDefinition> Composite{};  // "composite"
  base::SharedText CompositeFingerprint{};  // "composite_fingerprint": the composite when learned
  base::SharedText Source{};                // "source": "learned" or "starter_generated"
  // "entry_kind": "primary" or "alias" when learned; the matcher kind ("exact",
  // "duration_template") for starter entries.
  base::SharedText EntryKind{};
  base::SharedText AliasGroup{};    // "alias_group": canonical phrase of the primary entry
  base::SharedText StateSig{};      // "state_sig"
  base::SharedText BindingSetID{};  // "bindingSetId": empty means every binding set
  double Confidence = 0;       // "confidence"
  int64_t DurationMs = 0;      // "duration_ms": hold duration carried by the phrase
  base::SharedText VariableTemplate{};        // "variable_template"
  int64_t VariableTemplateVersion = 0;   // "variable_template_version"
  int64_t VariableDurationMinMs = 0;     // "variable_duration_min_ms"
  int64_t VariableDurationMaxMs = 0;     // "variable_duration_max_ms"
  base::SharedTextList Keywords{};       // "keywords"
  int64_t MaxGap = 0;                    // "max_gap"
  bool StrictOrder = false;              // "strict_order"
  base::SharedText BeforeActionID{};          // "before_action_id"
  base::SharedText BeforePhrase{};            // "before_phrase"
  base::SharedText BeforeSource{};            // "before_source"
  bool Contextual = false;               // "contextual": only after its previous action
  base::SharedText TTSText{};                 // "tts_text"
  base::SharedText GenericTTSText{};          // "generic_tts_text"
  base::SharedText SpeechLocale{};            // "speech_locale"
  base::SharedText ResponseLocale{};          // "response_locale"
  base::SharedText InputPolicyID{};           // "input_policy_id"
  base::SharedText OutputPolicyID{};          // "output_policy_id"
  base::SharedText ProducerPolicyID{};        // "producer_policy_id"
  int64_t HitCount = 0;                  // "hit_count": committed local uses
  base::Time LastHitAt{};                // "last_hit_at"
  base::Time CreatedAt{};                // "created_at"
  base::Time UpdatedAt{};                // "updated_at"
  base::Time ExpiresAt{};                // "expires_at": zero when none
  base::SharedText ProfileID{};               // "profile_id"
  base::SharedText SemanticGameFingerprint{};  // "semantic_game_fingerprint"
  base::SharedText ActionSchemaFingerprint{};  // "action_schema_fingerprint"
  base::SharedText TranslationFingerprint{};   // "translation_fingerprint"
  base::SharedText BindingScopeFingerprint{};  // "binding_scope_fingerprint"
  base::SharedText GenerationVersion{};        // "generation_version"
  base::SharedText PromptVersion{};            // "prompt_version"
  base::SharedText PromotionState{};           // "promotion_state": "provisional" or "promoted"
  bool Stale = false;                     // "stale": kept but never matched

  // Field by field; times compare as instants.
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// The format version the store writes; older files are upgraded when they are loaded.
inline constexpr int64_t kCacheFileVersion = 2;

// One owner's learned cache.
struct CacheFile {
  int64_t Version = 0;                // "version"
  std::string ContextHash{};          // "context_hash"
  int64_t SemanticScopeVersion = 0;   // "semantic_scope_version", left out when 0
  std::string SemanticGameID{};       // "semantic_game_id", left out when empty
  bool NeedsRebuild = false;          // "needs_rebuild", left out when false
  std::vector<CacheEntry> Entries{};  // "entries", in file order
  std::optional<StarterGenerationState> StarterGeneration{};  // "starter_generation"

  friend bool operator==(const CacheFile&, const CacheFile&) = default;
};

// The records' JSON, by the engine's record convention (engine/json_fwd.h). Reading leaves
// absent keys and null values at zero, ignores unknown keys and refuses a value of the wrong
// type (or an integer that does not fit) with the path of the field.
void WriteJson(base::JsonWriter& w, const CacheEntry& v);
void WriteJson(base::JsonWriter& w, const StarterGenerationState& v);
void WriteJson(base::JsonWriter& w, const CacheFile& v);
base::Error ReadJson(const nlohmann::json& j, CacheEntry& out);
base::Error ReadJson(const nlohmann::json& j, StarterGenerationState& out);
base::Error ReadJson(const nlohmann::json& j, CacheFile& out);

// The file's JSON: compact, keys in the order above, times as RFC 3339 with fractional
// seconds (an unset time as the zero time). Fails only for a confidence that is not finite
// or a time past year 9999.
base::Result<std::string> EncodeCacheFile(const CacheFile& file);
// The same JSON with `version` in place of the record's own, appended to out (which may hold a
// prefix and room reserved): a store writes a shared record without copying it.
base::Result<std::string> EncodeCacheFileAs(const CacheFile& file, int64_t version, std::string out);
// The same JSON handed to spill in pieces of about piece_bytes as it is encoded, the last piece
// too, for a file written as it is made.
base::Error EncodeCacheFileInPieces(const CacheFile& file, int64_t version, size_t piece_bytes,
                                    const std::function<base::Error(std::string&)>& spill);

// Reads the JSON of a cache file; a value of the wrong type makes the whole record unreadable.
base::Result<CacheFile> DecodeCacheFile(std::string_view json);
// A large file split for decoding side by side: the file with its "entries" emptied ("[]")
// and the text of each entry. None for a small file or when the split is not plain (no
// "entries" or more than one, an outline that does not close); for text that is not valid
// JSON the parts may be anything, and DecodeOutlinedCacheFile then refuses them.
struct CacheFileOutline {
  std::string rest;
  std::vector<std::string_view> entries;  // views into the text outlined
};
std::optional<CacheFileOutline> OutlineCacheFile(std::string_view json);
// The record exactly as DecodeCacheFile reads the outlined text, or none when any part is not
// valid or not readable (DecodeCacheFileWhole then gives the error). give_back, when not empty,
// is the outlined text itself, which the caller owns and needs nothing of afterwards, whatever
// the answer: its whole pages are given back to the system as the entries on them are decoded
// (and read as zeros then), so the text and its decoded entries are not held whole side by side.
std::optional<CacheFile> DecodeOutlinedCacheFile(const CacheFileOutline& outline, std::span<char> give_back = {});
// The same decoding over the whole document on one thread: what a large file's parallel
// decoding must equal, and what answers whenever that decoding gives up.
base::Result<CacheFile> DecodeCacheFileWhole(std::string_view json);

// The owner of a private cache file: an account and one of its profiles. Valid only when both
// IDs are non-blank after trimming; the IDs are used exactly as held (NewCacheOwnerScope trims).
struct CacheOwnerScope {
  std::string accountID{};
  std::string profileID{};

  bool valid() const;
  // The key of in-memory maps: the account ID, one NUL character and the profile ID.
  std::string mapKey() const;

  friend bool operator==(const CacheOwnerScope&, const CacheOwnerScope&) = default;
};

// Trims both IDs; "cache account ID required" or "cache profile ID required" when one is
// blank (the account is tested first).
base::Result<CacheOwnerScope> NewCacheOwnerScope(std::string_view account_id,
                                                 std::string_view profile_id);

// "valid cache owner scope required", the one refusal of every operation on an invalid
// scope; a fixed value callers can test with Is().
const base::Error& CacheOwnerScopeRequired();

}  // namespace ombrel::resolver
