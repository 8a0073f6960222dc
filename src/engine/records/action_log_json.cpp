// JSON of action-log entries: sent to the UI and kept in the action-log file, which is read
// back at start.
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/text/trim.h"
#include "engine/records/action_log_entry.h"
#include "engine/json/json_record_read.h"

namespace ombrel::engine {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;

WatcherActionLogContext WatcherActionLogContextFor(const WatcherConfig& cfg) {
  WatcherActionLogContext c;
  c.ID = std::string(base::TrimUnicodeSpace(cfg.ID));
  c.DetectorKind = cfg.Detector.Kind;
  c.ResultKind = cfg.Result.Kind;
  c.FrequencyMS = cfg.Frequency < 1 ? kWatcherMinFrequencyMs : cfg.Frequency;
  c.Region = cfg.Region;
  c.WindowRelativeRegion = cfg.WindowRelativeRegion;
  c.WindowAnchorProcessName = std::string(base::TrimUnicodeSpace(cfg.WindowAnchorProcessName));
  c.ChangeThresholdPercent = cfg.Detector.ChangeThreshold;
  c.RequiresComparison = cfg.Detector.RequiresComparison;
  c.AllowUsefulFollowUps = cfg.Detector.AllowUsefulFollowUps;
  c.SpeechMode = cfg.Result.SpeechMode;
  c.ActivePersonalityID = std::string(base::TrimUnicodeSpace(cfg.ActivePersonalityID));
  return c;
}

constexpr auto JsonFieldsOf(const CommandDurations*) {
  using V = CommandDurations;
  return std::tuple{
      JsonKey("preprocessingMs", &V::PreprocessingMs, kOmitIfEmpty),
      JsonKey("localResolverMs", &V::LocalResolverMs, kOmitIfEmpty),
      JsonKey("networkApiMs", &V::NetworkAPIMs, kOmitIfEmpty),
      JsonKey("confirmationMs", &V::ConfirmationMs, kOmitIfEmpty),
      JsonKey("executionMs", &V::ExecutionMs, kOmitIfEmpty),
      JsonKey("timeToActionMs", &V::TimeToActionMs, kOmitIfEmpty),
      JsonKey("feedbackStartMs", &V::FeedbackStartMs, kOmitIfEmpty),
  };
}

// StarterMatcherKind stays in-process.
constexpr auto JsonFieldsOf(const CommandOutcome*) {
  using V = CommandOutcome;
  return std::tuple{
      JsonKey("commandId", &V::CommandID),
      JsonKey("stage", &V::Stage),
      JsonKey("lane", &V::Lane),
      JsonKey("outcome", &V::Outcome),
      JsonKey("errorCategory", &V::ErrorCategory, kOmitIfEmpty),
      JsonKey("durations", &V::Durations),
  };
}

constexpr auto JsonFieldsOf(const LookupActionLogDetails*) {
  using V = LookupActionLogDetails;
  return std::tuple{
      JsonKey("answer", &V::Answer),
      JsonKey("confidence", &V::Confidence),
      JsonKey("sources", &V::Sources),
      JsonKey("retrievedAt", &V::RetrievedAt),
      JsonKey("sourceTime", &V::SourceTime, kOmitIfEmpty),
      JsonKey("expiresAt", &V::ExpiresAt),
      JsonKey("cache", &V::Cache),
  };
}

constexpr auto JsonFieldsOf(const ActionLogAttachment*) {
  using V = ActionLogAttachment;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("label", &V::Label),
      JsonKey("width", &V::Width),
      JsonKey("height", &V::Height),
  };
}

constexpr auto JsonFieldsOf(const WatcherActionLogContext*) {
  using V = WatcherActionLogContext;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("detectorKind", &V::DetectorKind),
      JsonKey("resultKind", &V::ResultKind),
      JsonKey("frequencyMs", &V::FrequencyMS),
      JsonKey("region", &V::Region),
      JsonKey("windowRelativeRegion", &V::WindowRelativeRegion, kOmitIfEmpty),
      JsonKey("windowAnchorProcessName", &V::WindowAnchorProcessName, kOmitIfEmpty),
      JsonKey("changeThresholdPercent", &V::ChangeThresholdPercent, kOmitIfEmpty),
      JsonKey("requiresComparison", &V::RequiresComparison, kOmitIfEmpty),
      JsonKey("allowUsefulFollowUps", &V::AllowUsefulFollowUps, kOmitIfEmpty),
      JsonKey("speechMode", &V::SpeechMode, kOmitIfEmpty),
      JsonKey("activePersonalityId", &V::ActivePersonalityID, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const VisualActionLogDetails*) {
  using V = VisualActionLogDetails;
  return std::tuple{
      JsonKey("mode", &V::Mode, kOmitIfEmpty),
      JsonKey("status", &V::Status),
      JsonKey("prompt", &V::Prompt, kOmitIfEmpty),
      JsonKey("decision", &V::Decision, kOmitIfEmpty),
      JsonKey("action", &V::Action, kOmitIfEmpty),
      JsonKey("errorCategory", &V::ErrorCategory, kOmitIfEmpty),
      JsonKey("attachments", &V::Attachments, kOmitIfEmpty),
      JsonKey("watcher", &V::Watcher, kOmitIfEmpty),
      JsonKey("lookup", &V::Lookup, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const ActionLogEntry*) {
  using V = ActionLogEntry;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("chatSubmissionId", &V::ChatSubmissionID, kOmitIfEmpty),
      JsonKey("timestamp", &V::Timestamp),
      JsonKey("kind", &V::Kind, kOmitIfEmpty),
      JsonKey("phrase", &V::Phrase),
      JsonKey("canonicalPhrase", &V::CanonicalPhrase, kOmitIfEmpty),
      JsonKey("resolvedAction", &V::ResolvedAction),
      JsonKey("compositeActions", &V::CompositeActions, kOmitIfEmpty),
      JsonKey("source", &V::Source),
      JsonKey("matchedPhrase", &V::MatchedPhrase, kOmitIfEmpty),
      JsonKey("actionName", &V::ActionName, kOmitIfEmpty),
      JsonKey("inputSummary", &V::InputSummary, kOmitIfEmpty),
      JsonKey("responseText", &V::ResponseText, kOmitIfEmpty),
      JsonKey("success", &V::Success),
      JsonKey("latencyMs", &V::LatencyMs),
      JsonKey("ownerId", &V::OwnerID, kOmitIfEmpty),
      JsonKey("profileId", &V::ProfileID, kOmitIfEmpty),
      JsonKey("profileName", &V::ProfileName, kOmitIfEmpty),
      JsonKey("bindingSetId", &V::BindingSetID, kOmitIfEmpty),
      JsonKey("gameId", &V::GameID, kOmitIfEmpty),
      JsonKey("gameName", &V::GameName, kOmitIfEmpty),
      JsonKey("inputPolicyId", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("lookup", &V::Lookup, kOmitIfEmpty),
      JsonKey("outcome", &V::Outcome, kOmitIfEmpty),
      JsonKey("visual", &V::Visual, kOmitIfEmpty),
  };
}

constexpr auto JsonFieldsOf(const ActionLogSnapshot*) {
  using V = ActionLogSnapshot;
  return std::tuple{
      JsonKey("ownerId", &V::OwnerID),
      JsonKey("entries", &V::Entries),
  };
}

void WriteJson(JsonWriter& w, const CommandDurations& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const CommandOutcome& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const LookupActionLogDetails& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const ActionLogAttachment& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const WatcherActionLogContext& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const VisualActionLogDetails& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const ActionLogEntry& v) { WriteJsonRecord(w, v); }
void WriteJson(JsonWriter& w, const ActionLogSnapshot& v) { WriteJsonRecord(w, v); }

base::Error ReadJson(const nlohmann::json& j, CommandDurations& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, CommandOutcome& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, LookupActionLogDetails& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, ActionLogAttachment& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, WatcherActionLogContext& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, VisualActionLogDetails& out) { return ReadJsonRecord(j, out); }
base::Error ReadJson(const nlohmann::json& j, ActionLogEntry& out) { return ReadJsonRecord(j, out); }

}  // namespace ombrel::engine
