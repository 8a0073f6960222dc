// The private speech-text cache: per owner, a map from the phrase and its full speaking context
// to up to four reply texts, kept in the owner's sealed ".omt" file. Every owner used in a run
// stays in memory; a write that fails leaves the owner dirty until a later load or Close
// writes it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/resolver/sealed/scoped_cache_files.h"
#include "engine/resolver/sealed/tts_text_cache.h"

namespace ombrel::resolver {

// The key prefix is the format version; keys without it are dropped when a file is read.
inline constexpr std::string_view kTTSKeyPrefix = "v7|";
inline constexpr size_t kMaxTTSVariants = 4;

// Trimmed fields, the provider normalised and the response locale in its cache form.
TTSVariantContext normalizeTTSVariantContext(const TTSVariantContext& context);
// Only contexts with both policy IDs and the producer authority are read or written.
bool ttsVariantContextComplete(const TTSVariantContext& normalized);
// "v7|<sha256 of the canonical phrase>|input|locale|output|producer|game|personality|prompt|provider".
std::string ttsTextKey(std::string_view canonical_phrase, const TTSVariantContext& normalized);
// Existing texts, then new ones, trimmed, without blanks or repeats (by ttsVariantDedupeKey),
// at most four.
std::vector<std::string> appendTTSVariants(const std::vector<std::string>& existing,
                                           const std::vector<std::string>& added);
// The opened file's JSON: keys to reply texts; none when it is not an object of string arrays
// (a null value reads as no texts).
std::optional<std::map<std::string, std::vector<std::string>>> decodeTTSTextFile(
    std::string_view plaintext);

// Runs of white space as one space, lower-cased.
std::string ttsVariantDedupeKey(std::string_view text);

class SimpleTTSTextCache final : public TTSTextCache {
 public:
  using WriteFile = std::function<base::Error(const std::filesystem::path&, std::string_view)>;
  // write: atomicWritePrivateFile when empty.
  explicit SimpleTTSTextCache(std::shared_ptr<scopedCacheFiles> files, WriteFile write = {});

  base::Error Close() override;
  base::Error DeletePhrase(const CacheOwnerScope& scope, std::string_view phrase,
                           std::string_view input_policy_id) override;
  std::string Get(const CacheOwnerScope& scope, std::string_view phrase,
                  const TTSVariantContext& context) override;
  std::vector<std::string> GetAll(const CacheOwnerScope& scope, std::string_view phrase,
                                  const TTSVariantContext& context) override;
  int64_t VariantCount(const CacheOwnerScope& scope, std::string_view phrase,
                       const TTSVariantContext& context) override;
  base::Error Load(const CacheOwnerScope& scope) override;
  base::Error Put(const CacheOwnerScope& scope, std::string_view phrase,
                  const TTSVariantContext& context, const std::vector<std::string>& texts) override;

 private:
  struct ttsScopeState {
    CacheOwnerScope scope;
    std::map<std::string, std::vector<std::string>> data;
    bool dirty = false;
  };

  base::Result<ttsScopeState*> loadLocked(const CacheOwnerScope& scope);
  base::Error saveStateLocked(ttsScopeState* state);
  base::Error flushDirtyLocked();
  // The stored texts of a complete context; null when there are none or the cache cannot
  // serve (closing, owner unreadable).
  const std::vector<std::string>* findLocked(const CacheOwnerScope& scope, std::string_view phrase,
                                             const TTSVariantContext& context);

  std::mutex mu_;
  bool closing_ = false;
  std::shared_ptr<scopedCacheFiles> files_;
  WriteFile write_;
  std::unordered_map<std::string, std::unique_ptr<ttsScopeState>> states_;
  ttsScopeState* current_ = nullptr;
  std::mt19937_64 pick_;
};

// A cache with its own scopedCacheFiles over the first provider (OS when none).
std::shared_ptr<SimpleTTSTextCache> NewSimpleTTSTextCache(
    std::vector<std::shared_ptr<DeviceIDProvider>> providers = {});

}  // namespace ombrel::resolver
