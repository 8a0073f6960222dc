#include "base/formats/json_encoder.h"
#include "engine/json/json_read.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::tts {

using base::kOmitEmpty;

void WriteJson(base::JsonWriter& w, const Voice& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("engine", v.Engine)
      .StringField("modelFile", v.ModelFile)
      .StringField("modelConfigFile", v.ModelConfigFile)
      .StringField("tokensFile", v.TokensFile)
      .StringField("dataDir", v.DataDir)
      .StringField("vocoderFile", v.VocoderFile)
      .StringField("voicesFile", v.VoicesFile)
      .StringField("lexiconFile", v.LexiconFile)
      .StringField("noticeFile", v.NoticeFile)
      .StringField("language", v.Language)
      .IntField("sampleRate", v.SampleRate)
      .IntField("speakerId", v.SpeakerID, kOmitEmpty)
      .StringField("implementationVersion", v.ImplementationVersion)
      .StringField("name", v.Name)
      .StringField("gender", v.Gender)
      .StringField("description", v.Description)
      .StringField("previewUrl", v.PreviewURL)
      .StringArrayField("languages", v.Languages)
      .BoolField("userImported", v.UserImported, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, Voice& out) {
  auto r = TRY(engine::JsonObjectReader::Open(j));
  Voice v;
  TRY(r.String("id", v.ID));
  TRY(r.String("engine", v.Engine));
  TRY(r.String("modelFile", v.ModelFile));
  TRY(r.String("modelConfigFile", v.ModelConfigFile));
  TRY(r.String("tokensFile", v.TokensFile));
  TRY(r.String("dataDir", v.DataDir));
  TRY(r.String("vocoderFile", v.VocoderFile));
  TRY(r.String("voicesFile", v.VoicesFile));
  TRY(r.String("lexiconFile", v.LexiconFile));
  TRY(r.String("noticeFile", v.NoticeFile));
  TRY(r.String("language", v.Language));
  TRY(r.Int("sampleRate", v.SampleRate));
  TRY(r.Int("speakerId", v.SpeakerID));
  TRY(r.String("implementationVersion", v.ImplementationVersion));
  TRY(r.String("name", v.Name));
  TRY(r.String("gender", v.Gender));
  TRY(r.String("description", v.Description));
  TRY(r.String("previewUrl", v.PreviewURL));
  TRY(r.StringList("languages", v.Languages));
  TRY(r.Bool("userImported", v.UserImported));
  out = std::move(v);
  return {};
}

}  // namespace ombrel::tts
