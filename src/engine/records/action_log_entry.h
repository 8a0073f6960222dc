// One executed or failed command, or one screen observation, as the action log keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/geometry.h"
#include "engine/records/image.h"
#include "base/errors/error.h"
#include "engine/json/json_fwd.h"
#include "engine/records/vision_records.h"
#include "engine/records/watcher_config.h"

namespace ombrel::engine {

// Phase timings of one command, ms; each omitted when 0.
struct CommandDurations {
  int64_t PreprocessingMs = 0;  // "preprocessingMs"
  int64_t LocalResolverMs = 0;  // "localResolverMs"
  int64_t NetworkAPIMs = 0;     // "networkApiMs"
  int64_t ConfirmationMs = 0;   // "confirmationMs"
  int64_t ExecutionMs = 0;      // "executionMs"
  int64_t TimeToActionMs = 0;   // "timeToActionMs"
  int64_t FeedbackStartMs = 0;  // "feedbackStartMs"
};

struct CommandOutcome {
  std::string CommandID{};      // "commandId"
  std::string Stage{};          // "stage": "resolution" or "execution"
  std::string Lane{};           // "lane"
  std::string Outcome{};        // "outcome"
  std::string ErrorCategory{};  // "errorCategory", omitted when empty
  std::string StarterMatcherKind{};  // not serialised
  CommandDurations Durations{};      // "durations", always present
};

// The same record as the vision answer's lookup source ("title", "url", "domain").
using LookupActionLogSource = VisionLookupSource;

// Copied unchanged from the gateway's lookup result; the times are its texts.
struct LookupActionLogDetails {
  std::string Answer{};                          // "answer"
  double Confidence = 0;                       // "confidence"
  std::vector<LookupActionLogSource> Sources{};  // "sources"
  std::string RetrievedAt{};                     // "retrievedAt"
  std::string SourceTime{};                      // "sourceTime", omitted when empty
  std::string ExpiresAt{};                       // "expiresAt"
  std::string Cache{};                           // "cache"
};

struct ActionLogAttachment {
  std::string ID{};      // "id"
  std::string Label{};   // "label"
  int64_t Width = 0;   // "width"
  int64_t Height = 0;  // "height"
};

// A watcher's settings at the time of its entry.
struct WatcherActionLogContext {
  std::string ID{};                   // "id"
  std::string DetectorKind{};         // "detectorKind"
  std::string ResultKind{};           // "resultKind"
  int64_t FrequencyMS = 0;          // "frequencyMs"
  Rect Region{};                      // "region"
  std::optional<NormalizedRect> WindowRelativeRegion{};  // omitted when absent
  std::string WindowAnchorProcessName{};  // omitted when empty
  double ChangeThresholdPercent = 0;    // omitted when 0
  bool RequiresComparison = false;      // omitted when false
  bool AllowUsefulFollowUps = false;    // omitted when false
  std::string SpeechMode{};               // omitted when empty
  std::string ActivePersonalityID{};      // omitted when empty
};

struct VisualActionLogDetails {
  std::string Mode{};           // "mode", omitted when empty
  std::string Status{};         // "status"
  std::string Prompt{};         // "prompt", omitted when empty
  std::string Decision{};       // "decision", omitted when empty
  std::string Action{};         // "action", omitted when empty
  std::string ErrorCategory{};  // "errorCategory", omitted when empty
  std::vector<ActionLogAttachment> Attachments{};    // "attachments", omitted when empty
  std::optional<WatcherActionLogContext> Watcher{};  // "watcher", omitted when absent
  std::optional<VisionLookupMetadata> Lookup{};      // "lookup", omitted when absent
};

// An image handed with a visual entry; never serialised.
struct VisualLogImage {
  std::string Label{};  // "Focus context", "Previous frame" or "Current frame"
  std::shared_ptr<const engine::Image> Image{};
};

struct ActionLogEntry {
  std::string ID{};                  // "id"
  std::string ChatSubmissionID{};    // "chatSubmissionId", omitted when empty
  std::string Timestamp{};           // "timestamp", RFC 3339 local time
  std::string Kind{};                // "kind", omitted when empty: "", "vision" or "watcher"
  std::string Phrase{};              // "phrase"
  std::string CanonicalPhrase{};     // "canonicalPhrase", omitted when empty
  std::string ResolvedAction{};      // "resolvedAction"
  std::vector<std::string> CompositeActions{};  // "compositeActions", omitted when empty
  std::string Source{};              // "source"
  std::string MatchedPhrase{};       // "matchedPhrase", omitted when empty
  std::string ActionName{};          // "actionName", omitted when empty
  std::string InputSummary{};        // "inputSummary", omitted when empty
  std::string ResponseText{};        // "responseText", omitted when empty
  bool Success = false;            // "success", always present
  int64_t LatencyMs = 0;           // "latencyMs", always present
  std::string OwnerID{};             // "ownerId", omitted when empty
  std::string ProfileID{};           // "profileId", omitted when empty
  std::string ProfileName{};         // "profileName", omitted when empty
  std::string BindingSetID{};        // "bindingSetId", omitted when empty
  std::string GameID{};              // "gameId", omitted when empty
  std::string GameName{};            // "gameName", omitted when empty
  std::string InputPolicyID{};       // "inputPolicyId", omitted when empty
  std::optional<LookupActionLogDetails> Lookup{};   // "lookup", omitted when absent
  std::optional<CommandOutcome> Outcome{};          // "outcome", omitted when absent
  std::optional<VisualActionLogDetails> Visual{};   // "visual", omitted when absent
};

// The action log of one owner as sent to the UI.
struct ActionLogSnapshot {
  std::string OwnerID{};                 // "ownerId"
  std::vector<ActionLogEntry> Entries{}; // "entries"
};

// The log's copy of a watcher's settings: ID, anchor process and personality trimmed, and a
// frequency below 1 logged as 5000 ms.
WatcherActionLogContext WatcherActionLogContextFor(const WatcherConfig& cfg);

void WriteJson(base::JsonWriter& w, const CommandDurations& v);
void WriteJson(base::JsonWriter& w, const CommandOutcome& v);
void WriteJson(base::JsonWriter& w, const LookupActionLogDetails& v);
void WriteJson(base::JsonWriter& w, const ActionLogAttachment& v);
void WriteJson(base::JsonWriter& w, const WatcherActionLogContext& v);
void WriteJson(base::JsonWriter& w, const VisualActionLogDetails& v);
void WriteJson(base::JsonWriter& w, const ActionLogEntry& v);
void WriteJson(base::JsonWriter& w, const ActionLogSnapshot& v);
base::Error ReadJson(const nlohmann::json& j, CommandDurations& out);
base::Error ReadJson(const nlohmann::json& j, CommandOutcome& out);
base::Error ReadJson(const nlohmann::json& j, LookupActionLogDetails& out);
base::Error ReadJson(const nlohmann::json& j, ActionLogAttachment& out);
base::Error ReadJson(const nlohmann::json& j, WatcherActionLogContext& out);
base::Error ReadJson(const nlohmann::json& j, VisualActionLogDetails& out);
base::Error ReadJson(const nlohmann::json& j, ActionLogEntry& out);

}  // namespace ombrel::engine
