#include "app/onboarding/demo/demo_types.h"

#include "base/formats/json_record.h"

namespace ombrel::app {

using base::JsonKey;
using base::kOmitIfEmpty;

constexpr auto JsonFieldsOf(const DemoQualityReviewPolicy*) {
  using R = DemoQualityReviewPolicy;
  return std::tuple{JsonKey("advertised", &R::Advertised),       JsonKey("enabled", &R::Enabled),
                    JsonKey("required", &R::Required),           JsonKey("capture", &R::Capture),
                    JsonKey("retentionDays", &R::RetentionDays), JsonKey("maxTranscriptBytes", &R::MaxTranscriptBytes)};
}

constexpr auto JsonFieldsOf(const DemoSessionStatus*) {
  using R = DemoSessionStatus;
  return std::tuple{JsonKey("enabled", &R::Enabled), JsonKey("attemptsRemaining", &R::AttemptsRemaining),
                    JsonKey("expiresAt", &R::ExpiresAt, kOmitIfEmpty), JsonKey("message", &R::Message, kOmitIfEmpty),
                    JsonKey("qualityReviewPolicy", &R::QualityReviewPolicy)};
}

constexpr auto JsonFieldsOf(const DemoPreviewStep*) {
  using R = DemoPreviewStep;
  return std::tuple{JsonKey("type", &R::Type),
                    JsonKey("actionId", &R::ActionID, kOmitIfEmpty),
                    JsonKey("displayName", &R::DisplayName, kOmitIfEmpty),
                    JsonKey("confidence", &R::Confidence, kOmitIfEmpty),
                    JsonKey("durationMs", &R::DurationMS, kOmitIfEmpty),
                    JsonKey("value", &R::Value, kOmitIfEmpty),
                    JsonKey("smoothing", &R::Smoothing, kOmitIfEmpty),
                    JsonKey("text", &R::Text, kOmitIfEmpty),
                    JsonKey("tts", &R::TTS, kOmitIfEmpty)};
}

constexpr auto JsonFieldsOf(const DemoLookupSource*) {
  using R = DemoLookupSource;
  return std::tuple{JsonKey("title", &R::Title), JsonKey("url", &R::URL), JsonKey("domain", &R::Domain)};
}

constexpr auto JsonFieldsOf(const DemoLookupAnswer*) {
  using R = DemoLookupAnswer;
  return std::tuple{JsonKey("answer", &R::Answer),       JsonKey("confidence", &R::Confidence),
                    JsonKey("sources", &R::Sources),     JsonKey("retrievedAt", &R::RetrievedAt),
                    JsonKey("sourceTime", &R::SourceTime, kOmitIfEmpty), JsonKey("expiresAt", &R::ExpiresAt),
                    JsonKey("cache", &R::Cache)};
}

constexpr auto JsonFieldsOf(const DemoSemanticResult*) {
  using R = DemoSemanticResult;
  return std::tuple{JsonKey("type", &R::Type),
                    JsonKey("text", &R::Text),
                    JsonKey("steps", &R::Steps),
                    JsonKey("sequenceName", &R::SequenceName, kOmitIfEmpty),
                    JsonKey("saveSequence", &R::SaveSequence, kOmitIfEmpty),
                    JsonKey("lookup", &R::Lookup, kOmitIfEmpty)};
}

constexpr auto JsonFieldsOf(const DemoResolveResult*) {
  using R = DemoResolveResult;
  return std::tuple{JsonKey("outcome", &R::Outcome),
                    JsonKey("requestId", &R::RequestID, kOmitIfEmpty),
                    JsonKey("playbackToken", &R::PlaybackToken, kOmitIfEmpty),
                    JsonKey("result", &R::Result, kOmitIfEmpty),
                    JsonKey("attemptsRemaining", &R::AttemptsRemaining),
                    JsonKey("message", &R::Message, kOmitIfEmpty),
                    JsonKey("session", &R::Session)};
}

constexpr auto JsonFieldsOf(const DemoDataRecord*) {
  using R = DemoDataRecord;
  return std::tuple{JsonKey("id", &R::ID),
                    JsonKey("label", &R::Label),
                    JsonKey("availability", &R::Availability),
                    JsonKey("phrase", &R::Phrase),
                    JsonKey("returnedResult", &R::ReturnedResult, base::kRawJson),
                    JsonKey("surface", &R::Surface),
                    JsonKey("gameId", &R::GameID),
                    JsonKey("speechLocale", &R::SpeechLocale),
                    JsonKey("responseLocale", &R::ResponseLocale),
                    JsonKey("resultType", &R::ResultType),
                    JsonKey("outcome", &R::Outcome),
                    JsonKey("errorCode", &R::ErrorCode),
                    JsonKey("totalMs", &R::TotalMS),
                    JsonKey("playbackStatus", &R::PlaybackStatus),
                    JsonKey("playbackReportedAt", &R::PlaybackReportedAt),
                    JsonKey("createdAt", &R::CreatedAt),
                    JsonKey("expiresAt", &R::ExpiresAt)};
}

void WriteJson(base::JsonWriter& w, const DemoQualityReviewPolicy& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoSessionStatus& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoPreviewStep& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoLookupSource& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoLookupAnswer& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoSemanticResult& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoResolveResult& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DemoDataRecord& v) { base::WriteJsonRecord(w, v); }

}  // namespace ombrel::app
