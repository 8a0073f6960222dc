// Install status of one recognition processor or one voice, as the locator judges it.
#pragma once

#include <string>
#include <vector>

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::models {

inline constexpr char kSourceBundled[] = "bundled";    // the program's model root
inline constexpr char kSourceUser[] = "user";          // the user model root
inline constexpr char kSourceExternal[] = "external";  // a voice that needs no files

struct STTProcessorStatus {
  std::string ID{};        // "id": after alias resolution
  std::string ModelDir{};  // "modelDir": the folder judged
  std::string Source{};    // "source": kSourceBundled, kSourceUser, or empty (no folder)
  bool Installed = false;            // "installed"
  std::vector<std::string> Missing{};  // "missing": relative display paths
};

struct VoiceModelStatus {
  std::string ID{};        // "id"
  std::string VoiceDir{};  // "voiceDir"
  std::string Source{};    // "source": kSourceBundled, kSourceUser, kSourceExternal or empty
  bool Installed = false;            // "installed"
  std::vector<std::string> Missing{};  // "missing"
};

// One JSON object with the keys above ("missing" always present, [] when nothing is).
void WriteJson(base::JsonWriter& w, const STTProcessorStatus& s);
void WriteJson(base::JsonWriter& w, const VoiceModelStatus& s);

}  // namespace ombrel::models
