#include "app/onboarding/demo/demo_types.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

void PutIfSet(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

json StepJson(const DemoPreviewStep& s) {
  json j{{"type", s.Type}};
  PutIfSet(j, "actionId", s.ActionID);
  PutIfSet(j, "displayName", s.DisplayName);
  if (s.Confidence) j["confidence"] = *s.Confidence;
  if (s.DurationMS) j["durationMs"] = *s.DurationMS;
  if (s.Value) j["value"] = *s.Value;
  PutIfSet(j, "smoothing", s.Smoothing);
  PutIfSet(j, "text", s.Text);
  PutIfSet(j, "tts", s.TTS);
  return j;
}

json LookupJson(const DemoLookupAnswer& l) {
  json sources = json::array();
  for (const DemoLookupSource& s : l.Sources) sources.push_back({{"title", s.Title}, {"url", s.URL}, {"domain", s.Domain}});
  json j{{"answer", l.Answer}, {"confidence", l.Confidence}, {"sources", sources}, {"retrievedAt", l.RetrievedAt}};
  PutIfSet(j, "sourceTime", l.SourceTime);
  j["expiresAt"] = l.ExpiresAt;
  j["cache"] = l.Cache;
  return j;
}

json SemanticJson(const DemoSemanticResult& r) {
  json steps = json::array();
  for (const DemoPreviewStep& s : r.Steps) steps.push_back(StepJson(s));
  json j{{"type", r.Type}, {"text", r.Text}, {"steps", steps}};
  PutIfSet(j, "sequenceName", r.SequenceName);
  if (r.SaveSequence) j["saveSequence"] = *r.SaveSequence;
  if (r.Lookup) j["lookup"] = LookupJson(*r.Lookup);
  return j;
}

}  // namespace

json DemoQualityReviewPolicyJson(const DemoQualityReviewPolicy& p) {
  return {{"advertised", p.Advertised},       {"enabled", p.Enabled},
          {"required", p.Required},           {"capture", p.Capture},
          {"retentionDays", p.RetentionDays}, {"maxTranscriptBytes", p.MaxTranscriptBytes}};
}

json DemoSessionStatusJson(const DemoSessionStatus& s) {
  json j{{"enabled", s.Enabled}, {"attemptsRemaining", s.AttemptsRemaining}};
  PutIfSet(j, "expiresAt", s.ExpiresAt);
  PutIfSet(j, "message", s.Message);
  j["qualityReviewPolicy"] = DemoQualityReviewPolicyJson(s.QualityReviewPolicy);
  return j;
}

json DemoResolveResultJson(const DemoResolveResult& r) {
  json j{{"outcome", r.Outcome}};
  PutIfSet(j, "requestId", r.RequestID);
  PutIfSet(j, "playbackToken", r.PlaybackToken);
  if (r.Result) j["result"] = SemanticJson(*r.Result);
  j["attemptsRemaining"] = r.AttemptsRemaining;
  PutIfSet(j, "message", r.Message);
  j["session"] = DemoSessionStatusJson(r.Session);
  return j;
}

json DemoDataRecordJson(const DemoDataRecord& r) {
  return {{"id", r.ID},
          {"label", r.Label},
          {"availability", r.Availability},
          {"phrase", r.Phrase},
          {"returnedResult", r.ReturnedResult},
          {"surface", r.Surface},
          {"gameId", r.GameID},
          {"speechLocale", r.SpeechLocale},
          {"responseLocale", r.ResponseLocale},
          {"resultType", r.ResultType},
          {"outcome", r.Outcome},
          {"errorCode", r.ErrorCode},
          {"totalMs", r.TotalMS},
          {"playbackStatus", r.PlaybackStatus},
          {"playbackReportedAt", r.PlaybackReportedAt},
          {"createdAt", r.CreatedAt},
          {"expiresAt", r.ExpiresAt}};
}

}  // namespace ombrel::app
