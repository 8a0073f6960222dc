#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::tts {

constexpr auto JsonFieldsOf(const Voice*) {
  using V = Voice;
  using base::JsonKey;
  return std::tuple{JsonKey("id", &V::ID),
                    JsonKey("engine", &V::Engine),
                    JsonKey("modelFile", &V::ModelFile),
                    JsonKey("modelConfigFile", &V::ModelConfigFile),
                    JsonKey("tokensFile", &V::TokensFile),
                    JsonKey("dataDir", &V::DataDir),
                    JsonKey("vocoderFile", &V::VocoderFile),
                    JsonKey("voicesFile", &V::VoicesFile),
                    JsonKey("lexiconFile", &V::LexiconFile),
                    JsonKey("noticeFile", &V::NoticeFile),
                    JsonKey("language", &V::Language),
                    JsonKey("sampleRate", &V::SampleRate),
                    JsonKey("speakerId", &V::SpeakerID, base::kOmitIfEmpty),
                    JsonKey("implementationVersion", &V::ImplementationVersion),
                    JsonKey("name", &V::Name),
                    JsonKey("gender", &V::Gender),
                    JsonKey("description", &V::Description),
                    JsonKey("previewUrl", &V::PreviewURL),
                    JsonKey("languages", &V::Languages),
                    JsonKey("userImported", &V::UserImported, base::kOmitIfEmpty)};
}

void WriteJson(base::JsonWriter& w, const Voice& v) { base::WriteJsonRecord(w, v); }

base::Error ReadJson(const nlohmann::json& j, Voice& out) {
  // Refusals name the field's path; a null language reads as an empty text.
  return engine::ReadJsonRecord(j, out);
}

}  // namespace ombrel::tts
