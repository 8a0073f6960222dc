// The voice record of the catalogue and of imported voices: what an engine needs to run a
// voice (VoiceConfig) and how the voice is shown (Voice).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::tts {

struct VoiceConfig {
  std::string ID{};               // "id"
  std::string Engine{};           // "engine": piper, kokoro, sapi, silent, tone, openrouter
  std::string ModelFile{};        // "modelFile", inside the voice's folder
  std::string ModelConfigFile{};  // "modelConfigFile"
  std::string TokensFile{};       // "tokensFile"
  std::string DataDir{};          // "dataDir": phoneme data folder
  std::string VocoderFile{};      // "vocoderFile"
  std::string VoicesFile{};       // "voicesFile": speaker embeddings
  std::string LexiconFile{};      // "lexiconFile"
  std::string NoticeFile{};       // "noticeFile": licence notice shipped with the model
  std::string Language{};         // "language": the engine's own language code
  int64_t SampleRate = 0;         // "sampleRate"; 0: decided by the engine
  int64_t SpeakerID = 0;          // "speakerId", omitted when 0
  std::string ImplementationVersion{};  // "implementationVersion"
  // Not serialised.
  std::string AssetID{};    // empty: "voice:" and the voice ID
  std::string StorageID{};  // folder shared by the voices of one model; empty: the voice ID
  int64_t SpeakerCount = 0;
};

struct Voice : VoiceConfig {
  std::string Name{};                    // "name"
  std::string Gender{};                  // "gender": female, male or neutral
  std::string Description{};             // "description"
  std::string PreviewURL{};              // "previewUrl"
  std::vector<std::string> Languages{};  // "languages": catalogue locales or tags
  bool UserImported = false;             // "userImported", omitted when false
};

// The configuration's keys at the top level of the voice's object.
void WriteJson(base::JsonWriter& w, const Voice& v);
base::Error ReadJson(const nlohmann::json& j, Voice& out);

}  // namespace ombrel::tts
