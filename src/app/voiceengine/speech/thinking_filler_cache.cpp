#include "app/voiceengine/speech/thinking_filler_cache.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"
#include "engine/waiting/waiting.h"

namespace ombrel::app {

std::string thinkingFillerPromptHash(std::string_view prompt) {
  const std::string_view trimmed = base::TrimUnicodeSpace(prompt);
  if (trimmed.empty()) return "";
  return base::Sha256Hex(trimmed);
}

std::string thinkingFillerCacheKey(std::string_view personalityID, std::string_view promptHash,
                                   std::string_view locale) {
  const std::string canonical = speechlang::Locale(locale);
  std::string key(kThinkingFillerKeyPrefix);
  if (promptHash.empty()) {
    key.append(personalityID).append(":").append(canonical);
    return key;
  }
  key.append(personalityID.empty() ? std::string_view("custom") : personalityID);
  key.append(":").append(canonical).append(":").append(promptHash);
  return key;
}

bool isLegacyGenericThinkingFillerValues(const std::vector<std::string>& phrases) {
  const std::vector<std::string> normalised = waiting::Normalise(phrases);
  if (normalised.empty()) return false;
  for (const std::string& p : normalised) {
    if (p != "Working on it" && p != "One sec" && p != "Just a moment") return false;
  }
  return true;
}

base::Result<std::map<std::string, std::vector<std::string>>> parseThinkingFillerFile(
    std::string_view text) {
  nlohmann::json doc = base::ParseJson(text);
  if (doc.is_discarded()) return base::Failf("thinking fillers: not JSON");
  std::map<std::string, std::vector<std::string>> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return base::Failf("thinking fillers: not an object");
  // Arrays of phrases, the current form.
  bool arrays = true;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;  // a null list is an empty one
    if (!value.is_array()) {
      arrays = false;
      break;
    }
    for (const auto& phrase : value) {
      if (!phrase.is_string()) return base::Failf("thinking fillers: a phrase is not text");
    }
  }
  if (arrays) {
    for (const auto& [key, value] : doc.items()) {
      std::vector<std::string>& list = out[key];
      if (value.is_array()) {
        for (const auto& phrase : value) list.push_back(phrase.get<std::string>());
      }
    }
    return out;
  }
  // The older form: one phrase per key.
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return base::Failf("thinking fillers: neither lists nor phrases");
    out[key] = waiting::Normalise({value.get<std::string>()});
  }
  return out;
}

thinkingFillerCache::thinkingFillerCache(std::filesystem::path filePath)
    : filePath_(std::move(filePath)) {}

std::vector<std::string> thinkingFillerCache::get(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = data_.find(key);
  return it == data_.end() ? std::vector<std::string>{} : it->second;
}

base::Error thinkingFillerCache::set(const std::string& key, const std::vector<std::string>& phrases) {
  std::vector<std::string> normalised = waiting::Normalise(phrases);
  std::unique_lock lk(mu_);
  auto file = platform::LockStoreFile(filePath_);
  if (file && platform::StampFile(filePath_).value_or(platform::FileStamp{}) != stamp_) {
    if (auto text = base::ReadUserFile(filePath_, base::kStoredFileLimit)) {
      if (auto parsed = parseThinkingFillerFile(*text)) data_ = std::move(*parsed);
    }
  }
  if (normalised.empty()) {
    data_.erase(key);
  } else {
    data_[key] = std::move(normalised);
  }
  if (!file) {
    base::Logf("[ThinkingFiller] save failed: {}", file.error().Message());
    return file.error();
  }
  return saveLocked();
}

void thinkingFillerCache::load() {
  base::Result<std::string> text = base::ReadUserFile(filePath_, base::kStoredFileLimit);
  std::unique_lock lk(mu_);
  data_.clear();
  stamp_ = platform::StampFile(filePath_).value_or(platform::FileStamp{});
  if (!text) return;
  if (auto parsed = parseThinkingFillerFile(*text)) data_ = std::move(*parsed);
}

base::Error thinkingFillerCache::saveLocked() {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, phrases] : data_) doc[key] = phrases;
  base::AtomicWriteOptions options;
  options.mode = 0644;
  options.folder_mode = 0755;
  if (base::Error err = base::WriteFileAtomic(filePath_, doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace), options)) {
    base::Logf("[ThinkingFiller] save failed: {}", err.Message());
    return err;
  }
  stamp_ = platform::StampFile(filePath_).value_or(platform::FileStamp{});
  return {};
}

}  // namespace ombrel::app
