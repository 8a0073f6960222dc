#include "engine/tts/voices/imported_voices.h"

#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/text/unicode.h"

namespace ombrel::tts {
namespace {

constexpr std::string_view kStoragePrefix = "piper-user-";
constexpr size_t kStorageDigits = 64;

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Voice, std::less<>> voices;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool Qualifies(const Voice& v) { return v.UserImported && isImportedPiperVoiceID(v.ID); }

}  // namespace

bool isImportedPiperStorageID(std::string_view id) {
  if (id.size() != kStoragePrefix.size() + kStorageDigits || !id.starts_with(kStoragePrefix)) {
    return false;
  }
  for (char c : id.substr(kStoragePrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isImportedPiperVoiceID(std::string_view id) {
  const size_t at = id.rfind("-s");
  if (at == std::string_view::npos || !isImportedPiperStorageID(id.substr(0, at))) return false;
  std::string_view index = id.substr(at + 2);
  if (!index.empty() && (index.front() == '+' || index.front() == '-')) {
    const bool negative = index.front() == '-';
    index.remove_prefix(1);
    if (negative) {
      // Only a negative zero stays in range.
      return !index.empty() && index.find_first_not_of('0') == std::string_view::npos;
    }
  }
  if (index.empty()) return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
  return ec == std::errc() && end == index.data() + index.size() && value <= 255;
}

bool IsImportedPiperVoice(std::string_view id) {
  id = base::TrimUnicodeSpace(id);
  Registry& r = registry();
  std::shared_lock lk(r.mu);
  auto it = r.voices.find(id);
  return it != r.voices.end() && it->second.UserImported;
}

std::optional<Voice> importedVoiceByID(std::string_view id) {
  Registry& r = registry();
  std::shared_lock lk(r.mu);
  auto it = r.voices.find(id);
  if (it == r.voices.end()) return std::nullopt;
  return it->second;
}

std::vector<Voice> importedVoiceSnapshot() {
  Registry& r = registry();
  std::shared_lock lk(r.mu);
  std::vector<Voice> out;
  out.reserve(r.voices.size());
  for (const auto& [id, v] : r.voices) out.push_back(v);  // the map keeps byte order
  return out;
}

void replaceImportedVoices(const std::vector<Voice>& voices) {
  std::map<std::string, Voice, std::less<>> next;
  for (const Voice& v : voices) {
    if (Qualifies(v)) next[v.ID] = v;
  }
  Registry& r = registry();
  std::unique_lock lk(r.mu);
  r.voices.swap(next);
}

void registerImportedVoices(const std::vector<Voice>& voices) {
  Registry& r = registry();
  std::unique_lock lk(r.mu);
  for (const Voice& v : voices) {
    if (Qualifies(v)) r.voices[v.ID] = v;
  }
}

void unregisterImportedStorage(std::string_view storage_id) {
  Registry& r = registry();
  std::unique_lock lk(r.mu);
  std::erase_if(r.voices, [&](const auto& kv) { return kv.second.StorageID == storage_id; });
}

}  // namespace ombrel::tts
