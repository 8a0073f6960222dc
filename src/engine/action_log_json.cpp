// JSON of action-log entries: sent to the UI and kept in the action-log file, which is read
// back at start.
#include "base/json_encoder.h"
#include "engine/action_log_entry.h"
#include "engine/json_read.h"
#include "engine/text_trim.h"

namespace ombrel::engine {

using base::JsonWriter;
using base::kOmitEmpty;

WatcherActionLogContext WatcherActionLogContextFor(const WatcherConfig& cfg) {
  WatcherActionLogContext c;
  c.ID = std::string(TrimSpace(cfg.ID));
  c.DetectorKind = cfg.Detector.Kind;
  c.ResultKind = cfg.Result.Kind;
  c.FrequencyMS = cfg.Frequency < 1 ? kWatcherMinFrequencyMs : cfg.Frequency;
  c.Region = cfg.Region;
  c.WindowRelativeRegion = cfg.WindowRelativeRegion;
  c.WindowAnchorProcessName = std::string(TrimSpace(cfg.WindowAnchorProcessName));
  c.ChangeThresholdPercent = cfg.Detector.ChangeThreshold;
  c.RequiresComparison = cfg.Detector.RequiresComparison;
  c.AllowUsefulFollowUps = cfg.Detector.AllowUsefulFollowUps;
  c.SpeechMode = cfg.Result.SpeechMode;
  c.ActivePersonalityID = std::string(TrimSpace(cfg.ActivePersonalityID));
  return c;
}

void WriteJson(JsonWriter& w, const CommandDurations& v) {
  w.BeginObject()
      .IntField("preprocessingMs", v.PreprocessingMs, kOmitEmpty)
      .IntField("localResolverMs", v.LocalResolverMs, kOmitEmpty)
      .IntField("networkApiMs", v.NetworkAPIMs, kOmitEmpty)
      .IntField("confirmationMs", v.ConfirmationMs, kOmitEmpty)
      .IntField("executionMs", v.ExecutionMs, kOmitEmpty)
      .IntField("timeToActionMs", v.TimeToActionMs, kOmitEmpty)
      .IntField("feedbackStartMs", v.FeedbackStartMs, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, CommandDurations& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  CommandDurations v;
  TRY(r.Int("preprocessingMs", v.PreprocessingMs));
  TRY(r.Int("localResolverMs", v.LocalResolverMs));
  TRY(r.Int("networkApiMs", v.NetworkAPIMs));
  TRY(r.Int("confirmationMs", v.ConfirmationMs));
  TRY(r.Int("executionMs", v.ExecutionMs));
  TRY(r.Int("timeToActionMs", v.TimeToActionMs));
  TRY(r.Int("feedbackStartMs", v.FeedbackStartMs));
  out = v;
  return {};
}

// StarterMatcherKind stays in-process.
void WriteJson(JsonWriter& w, const CommandOutcome& v) {
  w.BeginObject()
      .StringField("commandId", v.CommandID)
      .StringField("stage", v.Stage)
      .StringField("lane", v.Lane)
      .StringField("outcome", v.Outcome)
      .StringField("errorCategory", v.ErrorCategory, kOmitEmpty);
  w.Key("durations");
  WriteJson(w, v.Durations);
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& j, CommandOutcome& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  CommandOutcome v;
  TRY(r.String("commandId", v.CommandID));
  TRY(r.String("stage", v.Stage));
  TRY(r.String("lane", v.Lane));
  TRY(r.String("outcome", v.Outcome));
  TRY(r.String("errorCategory", v.ErrorCategory));
  TRY(r.Object("durations", v.Durations));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const LookupActionLogDetails& v) {
  w.BeginObject()
      .StringField("answer", v.Answer)
      .Float64Field("confidence", v.Confidence)
      .ArrayField("sources", v.Sources,
                  [](JsonWriter& w, const LookupActionLogSource& s) { WriteJson(w, s); })
      .StringField("retrievedAt", v.RetrievedAt)
      .StringField("sourceTime", v.SourceTime, kOmitEmpty)
      .StringField("expiresAt", v.ExpiresAt)
      .StringField("cache", v.Cache)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, LookupActionLogDetails& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  LookupActionLogDetails v;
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

void WriteJson(JsonWriter& w, const ActionLogAttachment& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("label", v.Label)
      .IntField("width", v.Width)
      .IntField("height", v.Height)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, ActionLogAttachment& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  ActionLogAttachment v;
  TRY(r.String("id", v.ID));
  TRY(r.String("label", v.Label));
  TRY(r.Int("width", v.Width));
  TRY(r.Int("height", v.Height));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const WatcherActionLogContext& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("detectorKind", v.DetectorKind)
      .StringField("resultKind", v.ResultKind)
      .IntField("frequencyMs", v.FrequencyMS);
  w.Key("region");
  WriteJson(w, v.Region);
  if (v.WindowRelativeRegion) {
    w.Key("windowRelativeRegion");
    WriteJson(w, *v.WindowRelativeRegion);
  }
  w.StringField("windowAnchorProcessName", v.WindowAnchorProcessName, kOmitEmpty)
      .Float64Field("changeThresholdPercent", v.ChangeThresholdPercent, kOmitEmpty)
      .BoolField("requiresComparison", v.RequiresComparison, kOmitEmpty)
      .BoolField("allowUsefulFollowUps", v.AllowUsefulFollowUps, kOmitEmpty)
      .StringField("speechMode", v.SpeechMode, kOmitEmpty)
      .StringField("activePersonalityId", v.ActivePersonalityID, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, WatcherActionLogContext& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  WatcherActionLogContext v;
  TRY(r.String("id", v.ID));
  TRY(r.String("detectorKind", v.DetectorKind));
  TRY(r.String("resultKind", v.ResultKind));
  TRY(r.Int("frequencyMs", v.FrequencyMS));
  TRY(r.Object("region", v.Region));
  TRY(r.Optional("windowRelativeRegion", v.WindowRelativeRegion));
  TRY(r.String("windowAnchorProcessName", v.WindowAnchorProcessName));
  TRY(r.Float64("changeThresholdPercent", v.ChangeThresholdPercent));
  TRY(r.Bool("requiresComparison", v.RequiresComparison));
  TRY(r.Bool("allowUsefulFollowUps", v.AllowUsefulFollowUps));
  TRY(r.String("speechMode", v.SpeechMode));
  TRY(r.String("activePersonalityId", v.ActivePersonalityID));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const VisualActionLogDetails& v) {
  w.BeginObject()
      .StringField("mode", v.Mode, kOmitEmpty)
      .StringField("status", v.Status)
      .StringField("prompt", v.Prompt, kOmitEmpty)
      .StringField("decision", v.Decision, kOmitEmpty)
      .StringField("action", v.Action, kOmitEmpty)
      .StringField("errorCategory", v.ErrorCategory, kOmitEmpty)
      .ArrayField("attachments", v.Attachments,
                  [](JsonWriter& w, const ActionLogAttachment& a) { WriteJson(w, a); }, kOmitEmpty);
  if (v.Watcher) {
    w.Key("watcher");
    WriteJson(w, *v.Watcher);
  }
  if (v.Lookup) {
    w.Key("lookup");
    WriteJson(w, *v.Lookup);
  }
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& j, VisualActionLogDetails& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  VisualActionLogDetails v;
  TRY(r.String("mode", v.Mode));
  TRY(r.String("status", v.Status));
  TRY(r.String("prompt", v.Prompt));
  TRY(r.String("decision", v.Decision));
  TRY(r.String("action", v.Action));
  TRY(r.String("errorCategory", v.ErrorCategory));
  TRY(r.List("attachments", v.Attachments));
  TRY(r.Optional("watcher", v.Watcher));
  TRY(r.Optional("lookup", v.Lookup));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const ActionLogEntry& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("chatSubmissionId", v.ChatSubmissionID, kOmitEmpty)
      .StringField("timestamp", v.Timestamp)
      .StringField("kind", v.Kind, kOmitEmpty)
      .StringField("phrase", v.Phrase)
      .StringField("canonicalPhrase", v.CanonicalPhrase, kOmitEmpty)
      .StringField("resolvedAction", v.ResolvedAction)
      .StringArrayField("compositeActions", v.CompositeActions, kOmitEmpty)
      .StringField("source", v.Source)
      .StringField("matchedPhrase", v.MatchedPhrase, kOmitEmpty)
      .StringField("actionName", v.ActionName, kOmitEmpty)
      .StringField("inputSummary", v.InputSummary, kOmitEmpty)
      .StringField("responseText", v.ResponseText, kOmitEmpty)
      .BoolField("success", v.Success)
      .IntField("latencyMs", v.LatencyMs)
      .StringField("ownerId", v.OwnerID, kOmitEmpty)
      .StringField("profileId", v.ProfileID, kOmitEmpty)
      .StringField("profileName", v.ProfileName, kOmitEmpty)
      .StringField("bindingSetId", v.BindingSetID, kOmitEmpty)
      .StringField("gameId", v.GameID, kOmitEmpty)
      .StringField("gameName", v.GameName, kOmitEmpty)
      .StringField("inputPolicyId", v.InputPolicyID, kOmitEmpty);
  if (v.Lookup) {
    w.Key("lookup");
    WriteJson(w, *v.Lookup);
  }
  if (v.Outcome) {
    w.Key("outcome");
    WriteJson(w, *v.Outcome);
  }
  if (v.Visual) {
    w.Key("visual");
    WriteJson(w, *v.Visual);
  }
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& j, ActionLogEntry& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  ActionLogEntry v;
  TRY(r.String("id", v.ID));
  TRY(r.String("chatSubmissionId", v.ChatSubmissionID));
  TRY(r.String("timestamp", v.Timestamp));
  TRY(r.String("kind", v.Kind));
  TRY(r.String("phrase", v.Phrase));
  TRY(r.String("canonicalPhrase", v.CanonicalPhrase));
  TRY(r.String("resolvedAction", v.ResolvedAction));
  TRY(r.StringList("compositeActions", v.CompositeActions));
  TRY(r.String("source", v.Source));
  TRY(r.String("matchedPhrase", v.MatchedPhrase));
  TRY(r.String("actionName", v.ActionName));
  TRY(r.String("inputSummary", v.InputSummary));
  TRY(r.String("responseText", v.ResponseText));
  TRY(r.Bool("success", v.Success));
  TRY(r.Int("latencyMs", v.LatencyMs));
  TRY(r.String("ownerId", v.OwnerID));
  TRY(r.String("profileId", v.ProfileID));
  TRY(r.String("profileName", v.ProfileName));
  TRY(r.String("bindingSetId", v.BindingSetID));
  TRY(r.String("gameId", v.GameID));
  TRY(r.String("gameName", v.GameName));
  TRY(r.String("inputPolicyId", v.InputPolicyID));
  TRY(r.Optional("lookup", v.Lookup));
  TRY(r.Optional("outcome", v.Outcome));
  TRY(r.Optional("visual", v.Visual));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const ActionLogSnapshot& v) {
  w.BeginObject()
      .StringField("ownerId", v.OwnerID)
      .ArrayField("entries", v.Entries, [](JsonWriter& w, const ActionLogEntry& e) { WriteJson(w, e); })
      .EndObject();
}

}  // namespace ombrel::engine
