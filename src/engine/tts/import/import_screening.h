// Screening of a user's Piper voice config before it is stored and every time a stored one is
// loaded: one bounded JSON object that names no outside file, program or URL, with consistent
// speech metadata. Also the text rules of imported voices' records: the canonical language tag
// and the cleaned display name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::tts {

inline constexpr int64_t kMaxImportedConfigBytes = 1048576;  // 1 MiB
inline constexpr int kMaxConfigNesting = 64;
inline constexpr int64_t kMinPiperSampleRate = 8000;
inline constexpr int64_t kMaxPiperSampleRate = 192000;
inline constexpr int64_t kMaxPiperSpeakers = 256;
inline constexpr int64_t kMaxPiperSpeakerID = 255;
inline constexpr size_t kMaxLanguageTagBytes = 35;
inline constexpr size_t kMaxDisplayNameBytes = 96;

struct piperLanguage {
  std::string code;  // the canonical tag once validated
  std::string family;
  std::string region;
  std::string name_english;
  std::string name_native;
};

// What is read of a Piper config; every other key is screened and ignored.
struct importedPiperConfig {
  int64_t sampleRate = 0;  // "sample_rate" in "audio"
  std::string dataset;
  piperLanguage language;
  int64_t numSpeakers = 0;                      // after validation 1 to 256
  std::map<std::string, int64_t> speakerIDMap;  // "speaker_id_map": name to speaker ID
};

// The validated config, or the first failure ("piper config must be a JSON object", ...).
base::Result<importedPiperConfig> parseImportedPiperConfig(std::string_view bytes);

// No error when nothing but white space follows the first JSON value at offset end of text;
// a syntax error there is returned unchanged, a complete value gives "multiple JSON values are
// not allowed".
base::Error requireJSONEOF(std::string_view text, size_t end);

// Screens one raw JSON value (its exact text) and everything inside it.
base::Error rejectUnsafeConfigValue(std::string_view key, std::string_view value, int depth);
bool dangerousConfigKey(std::string_view key);
bool unsafeConfigString(std::string_view text);
bool isWindowsAbsolutePath(std::string_view text);

// The extension of a path from the last "." after the last "/" or "\", lower-cased ("" for
// none), whatever system the path comes from.
std::string pathExtension(std::string_view path);

// A member of raw JSON read into a field: an integer written without fraction or exponent, or
// a string; null leaves the field as it was. Errors name the key ("\"x\" must be an integer").
base::Error readJSONInteger(std::string_view key, std::string_view value, int64_t* out);
base::Error readJSONText(std::string_view key, std::string_view value, std::string* out);

// "EN_us" gives "en-US", "sr_latn_rs" "sr-Latn-RS"; "" when the tag is not acceptable.
std::string canonicalPiperLanguage(std::string_view tag);
// Control characters dropped, cut to 96 bytes at a character boundary, trimmed; fallback when
// nothing is left.
std::string cleanDisplayName(std::string_view text, std::string_view fallback);

}  // namespace ombrel::tts
