// A Piper voice's configuration: the JSON file beside its model ("<model>.json"), read for what
// synthesis needs: the sample rate, the phonemiser and its voice, the phoneme-to-id table, the
// default synthesis values and the number of speakers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::piper {

inline constexpr uint64_t kVoiceConfigLimit = 4 * 1024 * 1024;

struct VoiceConfig {
  int sampleRate = 0;
  std::string phonemeType;  // "espeak" or "text"
  std::string espeakVoice;  // for "espeak"
  std::map<char32_t, std::vector<int64_t>> phonemeIDs;
  double noiseScale = 0.667;
  double lengthScale = 1.0;
  double noiseW = 0.8;
  int numSpeakers = 1;
};

// The configuration from the file's text. Errors name the key that is missing or wrong.
base::Result<VoiceConfig> ParseVoiceConfig(std::string_view json);
// The configuration of the voice whose model is model: "<model>.json", failing that the model's
// name with ".json" in place of its extension.
base::Result<VoiceConfig> LoadVoiceConfig(const std::filesystem::path& model);

}  // namespace ombrel::piper
