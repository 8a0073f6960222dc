#include "engine/tts/cache/audio_cache_key.h"

#include <fmt/format.h>

#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::tts {

std::string AudioCacheText(std::string_view text) { return base::TrimLower(text); }

std::string AudioCacheKeyPrefix(const AudioCacheIdentity& id) {
  return fmt::format("{}{}|{}|{}|{}|{}|", kAudioCacheKeyPrefix, speechlang::Locale(id.locale),
                     AudioCacheText(id.text), id.voice_id, id.voice_settings_signature,
                     id.personality_id);
}

std::string AudioCacheKey(const AudioCacheIdentity& id, const engine::AudioCacheVariant& variant) {
  std::string key = AudioCacheKeyPrefix(id) + std::to_string(variant.Index);
  if (variant.Index >= 1) {
    for (const std::string* part :
         {&variant.OutputContextID, &variant.OutputPolicyID, &variant.ProducerPolicyID}) {
      key += fmt::format("|{}:{}", part->size(), *part);
    }
  }
  return key;
}

std::string AudioCacheFileName(std::string_view key) {
  return base::Sha256Hex(key).substr(0, 16) + ".wav";
}

bool IsPlainCacheFileName(std::string_view name) {
  return name.size() > 4 && name.ends_with(".wav") &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name.front() != '.';
}

}  // namespace ombrel::tts
