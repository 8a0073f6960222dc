// Thinking fillers generated for a personality: the cache file "thinking_fillers.json" in the
// configuration folder and the rules of its keys. The service's prefetch, currency checks and
// installation are in voice_engine_service.h ("Fillers, variants and tests").
#pragma once

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {

inline constexpr size_t kMinThinkingFillerPhrases = 5;
inline constexpr std::string_view kThinkingFillerKeyPrefix = "wait-v5:";

// Empty for a prompt that is blank after trimming; else the SHA-256 of the trimmed prompt as
// 64 lower-case hexadecimal digits.
std::string thinkingFillerPromptHash(std::string_view prompt);
// "wait-v5:" + personality + ":" + catalogue locale, and ":" + hash when there is a hash (the
// personality then reads "custom" when it is empty).
std::string thinkingFillerCacheKey(std::string_view personalityID, std::string_view promptHash,
                                   std::string_view locale);
// A non-empty list whose normalised phrases are all "Working on it", "One sec" or "Just a moment".
bool isLegacyGenericThinkingFillerValues(const std::vector<std::string>& phrases);

// Generated phrases by cache key, kept in one JSON file: an object of phrase arrays (an older
// form of single phrases is still read). Safe from any thread.
class thinkingFillerCache {
 public:
  explicit thinkingFillerCache(std::filesystem::path filePath);
  // A copy of the stored list; empty when absent.
  std::vector<std::string> get(const std::string& key) const;
  // Normalises the phrases, stores them (or drops the key when none remain) and writes the
  // file atomically, under the file's cross-process lock and starting from the file as it is
  // when another process changed it. A failed write is logged and returned; the phrases stay
  // in memory.
  base::Error set(const std::string& key, const std::vector<std::string>& phrases);
  // Reads the file; an unreadable or unparsable one leaves the map empty. Writes nothing.
  void load();
  const std::filesystem::path& path() const { return filePath_; }

 private:
  base::Error saveLocked();

  mutable std::shared_mutex mu_;
  std::map<std::string, std::vector<std::string>> data_;
  platform::FileStamp stamp_;  // the file as this process last read or wrote it
  const std::filesystem::path filePath_;
};

// Parses the file's text: phrase arrays, a JSON null (empty), or single phrases as one-phrase
// lists. Fails on anything else.
base::Result<std::map<std::string, std::vector<std::string>>> parseThinkingFillerFile(
    std::string_view text);

}  // namespace ombrel::app
