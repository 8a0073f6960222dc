// What the model locator needs to know about a voice, and how it finds one by ID. The voice
// catalogue of speech output owns voices; it hands the locator a lookup over its built-in list
// first and the user's imported voices second.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::models {

// The fields of a voice's configuration that the locator reads. File names are relative to
// the voice folder; an empty one is not needed.
struct VoiceConfig {
  std::string ID{};
  std::string Engine{};  // "sapi", "tone", "silent", "openrouter" or a local engine
  std::string ModelFile{};
  std::string ModelConfigFile{};
  std::string TokensFile{};
  std::string DataDir{};  // a folder
  std::string VocoderFile{};
  std::string VoicesFile{};
  std::string LexiconFile{};
  std::string StorageID{};  // folder name of an imported voice; empty otherwise
};

// The voice with exactly this ID, or nullopt when there is none.
using VoiceLookup = std::function<std::optional<VoiceConfig>(std::string_view id)>;

// Voices spoken by the system, a tone, silence or the cloud: no model files.
bool NeedsNoModelFiles(const VoiceConfig& voice);

}  // namespace ombrel::models
