// JSON of the geometry, window and vision records.
#include "base/json_encoder.h"
#include "engine/geometry.h"
#include "engine/json_read.h"
#include "engine/vision_records.h"

namespace ombrel::engine {

using base::JsonWriter;
using base::kOmitEmpty;

void WriteJson(JsonWriter& w, const Rect& v) {
  w.BeginObject()
      .IntField("x", v.X)
      .IntField("y", v.Y)
      .IntField("width", v.Width)
      .IntField("height", v.Height)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, Rect& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  Rect v;
  TRY(r.Int("x", v.X));
  TRY(r.Int("y", v.Y));
  TRY(r.Int("width", v.Width));
  TRY(r.Int("height", v.Height));
  out = v;
  return {};
}

void WriteJson(JsonWriter& w, const NormalizedRect& v) {
  w.BeginObject()
      .Float64Field("x", v.X)
      .Float64Field("y", v.Y)
      .Float64Field("width", v.Width)
      .Float64Field("height", v.Height)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, NormalizedRect& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  NormalizedRect v;
  TRY(r.Float64("x", v.X));
  TRY(r.Float64("y", v.Y));
  TRY(r.Float64("width", v.Width));
  TRY(r.Float64("height", v.Height));
  out = v;
  return {};
}

void WriteJson(JsonWriter& w, const WindowInfo& v) {
  w.BeginObject()
      .StringField("processName", v.ProcessName)
      .StringField("windowTitle", v.WindowTitle)
      .StringField("exePath", v.ExePath)
      .UintField("pid", v.PID)
      .IntField("x", v.X)
      .IntField("y", v.Y)
      .IntField("width", v.Width)
      .IntField("height", v.Height)
      .UintField("hwnd", v.HWND, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const ProcessInfo& v) {
  w.BeginObject()
      .StringField("name", v.Name)
      .IntField("pid", v.PID)
      .StringField("path", v.Path)
      .EndObject();
}

void WriteJson(JsonWriter& w, const WatcherSemanticState& v) {
  w.BeginObject()
      .BoolField("active", v.Active)
      .StringField("state", v.State)
      .StringField("content", v.Content)
      .Float64Field("confidence", v.Confidence)
      .EndObject();
}

void WriteJson(JsonWriter& w, const VisionContext& v) {
  w.BeginObject()
      .StringField("gameId", v.GameID)
      .StringField("gameName", v.GameName, kOmitEmpty)
      .StringField("profileId", v.ProfileID)
      .StringField("profileName", v.ProfileName, kOmitEmpty)
      .StringField("userId", v.UserID)
      .StringField("watcherId", v.WatcherID, kOmitEmpty)
      .StringField("watcherType", v.WatcherType, kOmitEmpty)
      .StringField("personalityId", v.PersonalityID, kOmitEmpty)
      .StringField("personalityPrompt", v.PersonalityPrompt, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const VisionRequest& v) {
  w.BeginObject()
      .StringField("image", v.Image)
      .StringField("previousImage", v.PreviousImage, kOmitEmpty)
      .StringField("prompt", v.Prompt)
      .StringField("mode", v.Mode)
      .BoolField("compare", v.Compare, kOmitEmpty)
      .StringField("imagePresentation", v.ImagePresentation, kOmitEmpty)
      .StringField("currentOcrText", v.CurrentOCRText, kOmitEmpty)
      .StringField("previousOcrText", v.PreviousOCRText, kOmitEmpty);
  if (v.PreviousState) {
    w.Key("previousState");
    WriteJson(w, *v.PreviousState);
  }
  w.BoolField("allowUsefulFollowUps", v.AllowUsefulFollowUps, kOmitEmpty);
  w.Key("context");
  WriteJson(w, v.Context);
  w.IntField("lookup_capability", v.LookupCapability, kOmitEmpty)
      .StringField("request_id", v.RequestID, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const VisionResponse& v) {
  w.BeginObject()
      .StringField("type", v.Type)
      .StringField("content", v.Content, kOmitEmpty)
      .Float64Field("confidence", v.Confidence)
      .BoolField("active", v.Active)
      .StringField("state", v.State, kOmitEmpty)
      .BoolField("renotify", v.Renotify, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, VisionResponse& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  VisionResponse v;
  TRY(r.String("type", v.Type));
  TRY(r.String("content", v.Content));
  TRY(r.Float64("confidence", v.Confidence));
  TRY(r.Bool("active", v.Active));
  TRY(r.String("state", v.State));
  TRY(r.Bool("renotify", v.Renotify));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const VisionLookupSource& v) {
  w.BeginObject()
      .StringField("title", v.Title)
      .StringField("url", v.URL)
      .StringField("domain", v.Domain)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, VisionLookupSource& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  VisionLookupSource v;
  TRY(r.String("title", v.Title));
  TRY(r.String("url", v.URL));
  TRY(r.String("domain", v.Domain));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const VisionLookupMetadata& v) {
  w.BeginObject()
      .StringField("status", v.Status)
      .StringField("answer", v.Answer, kOmitEmpty)
      .Float64Field("confidence", v.Confidence, kOmitEmpty)
      .ArrayField("sources", v.Sources,
                  [](JsonWriter& w, const VisionLookupSource& s) { WriteJson(w, s); }, kOmitEmpty)
      .StringField("retrievedAt", v.RetrievedAt, kOmitEmpty)
      .StringField("sourceTime", v.SourceTime, kOmitEmpty)
      .StringField("expiresAt", v.ExpiresAt, kOmitEmpty)
      .StringField("cache", v.Cache, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, VisionLookupMetadata& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  VisionLookupMetadata v;
  TRY(r.String("status", v.Status));
  TRY(r.String("answer", v.Answer));
  TRY(r.Float64("confidence", v.Confidence));
  TRY(r.List("sources", v.Sources));
  TRY(r.String("retrievedAt", v.RetrievedAt));
  TRY(r.String("sourceTime", v.SourceTime));
  TRY(r.String("expiresAt", v.ExpiresAt));
  TRY(r.String("cache", v.Cache));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const FocusAnalysisResult& v) {
  w.BeginObject().StringField("content", v.Content).Float64Field("confidence", v.Confidence);
  if (v.Lookup) {
    w.Key("lookup");
    WriteJson(w, *v.Lookup);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const OCRResult& v) {
  w.BeginObject()
      .StringField("text", v.Text)
      .Float64Field("confidence", v.Confidence)
      .BoolField("isNumber", v.IsNumber)
      .Float64Field("numberValue", v.NumberValue)
      .EndObject();
}

}  // namespace ombrel::engine
