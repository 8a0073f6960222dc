// What the onboarding demo shows the UI: the session status and its review policy, a resolve's
// previewed result, and the review records of the demo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

inline constexpr std::string_view kDemoUnavailableMessage =
    "Natural-language demo is temporarily unavailable. Continue setup to use Ombrel.";

struct DemoQualityReviewPolicy {
  bool Advertised = false;
  bool Enabled = false;
  bool Required = false;
  std::string Capture{};
  int64_t RetentionDays = 0;
  int64_t MaxTranscriptBytes = 0;
};

struct DemoSessionStatus {
  bool Enabled = false;
  int64_t AttemptsRemaining = 0;
  std::string ExpiresAt{};
  std::string Message{};
  DemoQualityReviewPolicy QualityReviewPolicy{};
};

struct DemoPreviewStep {
  std::string Type{}, ActionID{}, DisplayName{};
  std::optional<double> Confidence{};
  std::optional<int64_t> DurationMS{};
  std::optional<double> Value{};
  std::string Smoothing{}, Text{}, TTS{};
};

struct DemoLookupSource {
  std::string Title{}, URL{}, Domain{};
};

struct DemoLookupAnswer {
  std::string Answer{};
  double Confidence = 0;
  std::vector<DemoLookupSource> Sources{};
  std::string RetrievedAt{}, SourceTime{}, ExpiresAt{}, Cache{};
};

struct DemoSemanticResult {
  std::string Type{}, Text{};
  std::vector<DemoPreviewStep> Steps{};
  std::string SequenceName{};
  std::optional<bool> SaveSequence{};
  std::optional<DemoLookupAnswer> Lookup{};
};

struct DemoResolveResult {
  std::string Outcome{}, RequestID{}, PlaybackToken{};
  std::optional<DemoSemanticResult> Result{};
  int64_t AttemptsRemaining = 0;
  std::string Message{};
  DemoSessionStatus Session{};
};

struct DemoDataRecord {
  std::string ID{}, Label{}, Availability{}, Phrase{};
  std::string ReturnedResult{};  // the JSON object as received; empty for null
  std::string Surface{}, GameID{}, SpeechLocale{}, ResponseLocale{}, ResultType{}, Outcome{};
  std::optional<std::string> ErrorCode{};  // none for null
  int64_t TotalMS = 0;
  std::optional<std::string> PlaybackStatus{}, PlaybackReportedAt{};  // none for null
  std::string CreatedAt{}, ExpiresAt{};
};

// The records as the UI is answered (keys in declared order; the bridge sorts them).
void WriteJson(base::JsonWriter& w, const DemoQualityReviewPolicy& v);
void WriteJson(base::JsonWriter& w, const DemoSessionStatus& v);
void WriteJson(base::JsonWriter& w, const DemoResolveResult& v);
void WriteJson(base::JsonWriter& w, const DemoDataRecord& v);

}  // namespace ombrel::app
