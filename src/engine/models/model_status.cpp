#include "engine/models/model_status.h"

#include "base/formats/json_encoder.h"

namespace ombrel::models {
namespace {

void WriteMissing(base::JsonWriter& w, const std::vector<std::string>& missing) {
  w.Key("missing").BeginArray();
  for (const auto& m : missing) w.String(m);
  w.EndArray();
}

}  // namespace

void WriteJson(base::JsonWriter& w, const STTProcessorStatus& s) {
  w.BeginObject()
      .StringField("id", s.ID)
      .StringField("modelDir", s.ModelDir)
      .StringField("source", s.Source)
      .BoolField("installed", s.Installed);
  WriteMissing(w, s.Missing);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const VoiceModelStatus& s) {
  w.BeginObject()
      .StringField("id", s.ID)
      .StringField("voiceDir", s.VoiceDir)
      .StringField("source", s.Source)
      .BoolField("installed", s.Installed);
  WriteMissing(w, s.Missing);
  w.EndObject();
}

}  // namespace ombrel::models
