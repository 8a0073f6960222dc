// Records of the on-disk cache of synthesised speech.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// One entry of the cache index.
struct AudioCacheEntry {
  std::string Key{};                     // "key"
  std::string Text{};                    // "text"
  std::string Filename{};                // "filename"
  int64_t Size = 0;                    // "size"
  int64_t LastAccessed = 0;            // "lastAccessed"
  std::string VoiceID{};                 // "voiceID"
  std::string VoiceSettingsSignature{};  // "voiceSettingsSignature", omitted when empty
  std::string PersonalityID{};           // "personalityID"
  std::string SpeechLocale{};            // "speechLocale"
  int64_t VariantIndex = 0;            // "variantIndex"
  std::string OutputContextID{};         // "outputContextID", omitted when empty
  std::string OutputPolicyID{};          // "outputPolicyID", omitted when empty
  std::string ProducerPolicyID{};        // "producerPolicyID", omitted when empty
};

struct AudioCacheHit {
  std::string Path{};
  bool IsPrimary = false;
};

struct AudioCacheVariant {
  int64_t Index = 0;
  std::string OutputContextID{};
  std::string OutputPolicyID{};
  std::string ProducerPolicyID{};
};

void WriteJson(base::JsonWriter& w, const AudioCacheEntry& v);
base::Error ReadJson(const nlohmann::json& j, AudioCacheEntry& out);

}  // namespace ombrel::engine
