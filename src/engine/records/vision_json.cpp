// JSON of the geometry, window and vision records.
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/records/geometry.h"
#include "engine/json/json_record_read.h"
#include "engine/records/vision_records.h"

namespace ombrel::engine {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;

constexpr auto JsonFieldsOf(const Rect*) {
  using V = Rect;
  return std::tuple{
      JsonKey("x", &V::X),
      JsonKey("y", &V::Y),
      JsonKey("width", &V::Width),
      JsonKey("height", &V::Height),
  };
}

void WriteJson(JsonWriter& w, const Rect& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, Rect& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const NormalizedRect*) {
  using V = NormalizedRect;
  return std::tuple{
      JsonKey("x", &V::X),
      JsonKey("y", &V::Y),
      JsonKey("width", &V::Width),
      JsonKey("height", &V::Height),
  };
}

void WriteJson(JsonWriter& w, const NormalizedRect& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, NormalizedRect& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const WindowInfo*) {
  using V = WindowInfo;
  return std::tuple{
      JsonKey("processName", &V::ProcessName),
      JsonKey("windowTitle", &V::WindowTitle),
      JsonKey("exePath", &V::ExePath),
      JsonKey("pid", &V::PID),
      JsonKey("x", &V::X),
      JsonKey("y", &V::Y),
      JsonKey("width", &V::Width),
      JsonKey("height", &V::Height),
      JsonKey("hwnd", &V::HWND, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const WindowInfo& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ProcessInfo*) {
  using V = ProcessInfo;
  return std::tuple{
      JsonKey("name", &V::Name),
      JsonKey("pid", &V::PID),
      JsonKey("path", &V::Path),
  };
}

void WriteJson(JsonWriter& w, const ProcessInfo& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const WatcherSemanticState*) {
  using V = WatcherSemanticState;
  return std::tuple{
      JsonKey("active", &V::Active),
      JsonKey("state", &V::State),
      JsonKey("content", &V::Content),
      JsonKey("confidence", &V::Confidence),
  };
}

void WriteJson(JsonWriter& w, const WatcherSemanticState& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const VisionContext*) {
  using V = VisionContext;
  return std::tuple{
      JsonKey("gameId", &V::GameID),
      JsonKey("gameName", &V::GameName, kOmitIfEmpty),
      JsonKey("profileId", &V::ProfileID),
      JsonKey("profileName", &V::ProfileName, kOmitIfEmpty),
      JsonKey("userId", &V::UserID),
      JsonKey("watcherId", &V::WatcherID, kOmitIfEmpty),
      JsonKey("watcherType", &V::WatcherType, kOmitIfEmpty),
      JsonKey("personalityId", &V::PersonalityID, kOmitIfEmpty),
      JsonKey("personalityPrompt", &V::PersonalityPrompt, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const VisionContext& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const VisionRequest*) {
  using V = VisionRequest;
  return std::tuple{
      JsonKey("image", &V::Image),
      JsonKey("previousImage", &V::PreviousImage, kOmitIfEmpty),
      JsonKey("prompt", &V::Prompt),
      JsonKey("mode", &V::Mode),
      JsonKey("compare", &V::Compare, kOmitIfEmpty),
      JsonKey("imagePresentation", &V::ImagePresentation, kOmitIfEmpty),
      JsonKey("currentOcrText", &V::CurrentOCRText, kOmitIfEmpty),
      JsonKey("previousOcrText", &V::PreviousOCRText, kOmitIfEmpty),
      JsonKey("previousState", &V::PreviousState, kOmitIfEmpty),
      JsonKey("allowUsefulFollowUps", &V::AllowUsefulFollowUps, kOmitIfEmpty),
      JsonKey("context", &V::Context),
      JsonKey("lookup_capability", &V::LookupCapability, kOmitIfEmpty),
      JsonKey("request_id", &V::RequestID, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const VisionRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const VisionResponse*) {
  using V = VisionResponse;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("content", &V::Content, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence),
      JsonKey("active", &V::Active),
      JsonKey("state", &V::State, kOmitIfEmpty),
      JsonKey("renotify", &V::Renotify, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const VisionResponse& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, VisionResponse& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const VisionLookupSource*) {
  using V = VisionLookupSource;
  return std::tuple{
      JsonKey("title", &V::Title),
      JsonKey("url", &V::URL),
      JsonKey("domain", &V::Domain),
  };
}

void WriteJson(JsonWriter& w, const VisionLookupSource& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, VisionLookupSource& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const VisionLookupMetadata*) {
  using V = VisionLookupMetadata;
  return std::tuple{
      JsonKey("status", &V::Status),
      JsonKey("answer", &V::Answer, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence, kOmitIfEmpty),
      JsonKey("sources", &V::Sources, kOmitIfEmpty),
      JsonKey("retrievedAt", &V::RetrievedAt, kOmitIfEmpty),
      JsonKey("sourceTime", &V::SourceTime, kOmitIfEmpty),
      JsonKey("expiresAt", &V::ExpiresAt, kOmitIfEmpty),
      JsonKey("cache", &V::Cache, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const VisionLookupMetadata& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, VisionLookupMetadata& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const FocusAnalysisResult*) {
  using V = FocusAnalysisResult;
  return std::tuple{
      JsonKey("content", &V::Content),
      JsonKey("confidence", &V::Confidence),
      JsonKey("lookup", &V::Lookup, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const FocusAnalysisResult& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const OCRResult*) {
  using V = OCRResult;
  return std::tuple{
      JsonKey("text", &V::Text),
      JsonKey("confidence", &V::Confidence),
      JsonKey("isNumber", &V::IsNumber),
      JsonKey("numberValue", &V::NumberValue),
  };
}

void WriteJson(JsonWriter& w, const OCRResult& v) { WriteJsonRecord(w, v); }

}  // namespace ombrel::engine
