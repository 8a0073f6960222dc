// How the synthesised-audio cache names an utterance: its key, the key's prefix shared by the
// primary utterance and its variants, and the file the audio is stored in.
#pragma once

#include <string>
#include <string_view>

#include "engine/records/audio_cache_records.h"

namespace ombrel::tts {

inline constexpr std::string_view kAudioCacheKeyPrefix = "tts-cache-v4|";
inline constexpr std::string_view kAudioCacheV3KeyPrefix = "tts-cache-v3|";

struct AudioCacheIdentity {
  std::string text;
  std::string voice_id;
  std::string voice_settings_signature;
  std::string personality_id;
  std::string locale;  // any tag; the key holds its catalogue locale
};

// The text as keyed: trimmed and lower-cased by the simple Unicode mapping.
std::string AudioCacheText(std::string_view text);

// "tts-cache-v4|" then locale, text, voice ID, signature, personality ID and the variant index
// joined by "|"; a variant (index 1 and above) continues with "|" and the length-prefixed
// output context, output policy and producer policy IDs ("|5:ctx-a|5:pol-a|6:prod-a").
std::string AudioCacheKey(const AudioCacheIdentity& id, const engine::AudioCacheVariant& variant);

// The primary key without its final "0": every key of the identity starts with it.
std::string AudioCacheKeyPrefix(const AudioCacheIdentity& id);

// The first 8 bytes of the key's SHA-256 digest in lower-case hexadecimal, then ".wav".
std::string AudioCacheFileName(std::string_view key);

// A name the cache may join to its folder: a plain base name ending in ".wav", so a tampered
// index can never reach a file outside the folder or the index itself.
bool IsPlainCacheFileName(std::string_view name);

}  // namespace ombrel::tts
