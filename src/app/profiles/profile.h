// The profile: the user's assistant set-up for one game, the one record the profile store keeps
// and "profiles.json" holds. Plain data; copies share nothing, so a copy is a deep copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/gamedetection/executable_match.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/execution/execution_timings.h"
#include "engine/records/sequence_records.h"
#include "engine/execution/vjoy_mapping.h"
#include "engine/records/watcher_config.h"

namespace ombrel::app {

// A list that also knows whether it is absent (JSON null, or a missing key) rather than present
// and empty; only reading marks a list absent. An absent list is empty; a list with elements
// is present whatever its mark, so adding to an absent list makes it present.
template <typename T>
class NullableList : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  NullableList() = default;
  NullableList(std::vector<T> v) : std::vector<T>(std::move(v)) {}  // NOLINT: implicit

  bool IsAbsent() const { return absent_ && this->empty(); }
  void MarkAbsent() {
    this->clear();
    absent_ = true;
  }
  void MarkPresent() { absent_ = false; }

  friend bool operator==(const NullableList& a, const NullableList& b) {
    return a.IsAbsent() == b.IsAbsent() &&
           static_cast<const std::vector<T>&>(a) == static_cast<const std::vector<T>&>(b);
  }

 private:
  bool absent_ = false;
};

// A voice binding of the oldest files; the migrations turn them into manual commands.
struct Binding {
  std::string Phrase{};  // "phrase"
  std::string Action{};  // "action"
  std::string Type{};    // "type"
};

struct BindingFile {
  std::string ID{};            // "id"
  std::string BindingSetID{};  // "bindingSetId", left out when empty
  std::string FileName{};      // "fileName"
  std::string FilePath{};      // "filePath"
  std::string Format{};        // "format"
  std::string ParserType{};    // "parserType": "built-in" or "llm"
  std::string InputType{};     // "inputType"
  int64_t Order = 0;           // "order"
  bool Enabled = false;        // "enabled"
};

struct BindingSet {
  std::string ID{};                       // "id"
  std::string Name{};                     // "name"
  std::string Description{};              // "description"
  int64_t Priority = 0;                   // "priority"
  NullableList<std::string> Categories{};  // "categories"
};

struct ManualCommand {
  std::string ID{};                    // "id"
  std::string Phrase{};                // "phrase"
  std::vector<std::string> Aliases{};  // "aliases", left out when empty
  std::string Action{};                // "action"
  std::string ActionType{};            // "actionType"
  std::string InputKind{};             // "inputKind", left out when empty
  std::string TtsResponse{};           // "ttsResponse", left out when empty
  bool Enabled = false;                // "enabled"
};

struct LearnedCommand {
  std::string ID{};          // "id"
  std::string Phrase{};      // "phrase"
  std::string Action{};      // "action"
  std::string ActionType{};  // "actionType"
  double Confidence = 0;     // "confidence"
  int64_t HitCount = 0;      // "hitCount"
  std::string CreatedAt{};   // "createdAt"

  friend bool operator==(const LearnedCommand&, const LearnedCommand&) = default;
};

// A step: "type", "value", "inputKind" (left out when empty), "duration" (ms, left out when 0),
// "args" (left out when empty).
using SequenceStep = engine::ProfileStep;

struct Sequence {
  std::string ID{};                        // "id"
  std::string Name{};                      // "name"
  std::string TriggerPhrase{};             // "triggerPhrase"
  NullableList<SequenceStep> Steps{};      // "steps"
  std::string Source{};                    // "source"
  bool Enabled = false;                    // "enabled"
  std::string TtsStart{};                  // "ttsStart", left out when empty
  std::string TtsEnd{};                    // "ttsEnd", left out when empty
};

// The game's default confirm actions as last merged, and the user's deviations from them.
struct PackConfirmationState {
  NullableList<std::string> Defaults{};    // "defaults", null when absent
  std::map<std::string, bool> Overrides{};  // "overrides", left out when empty
};

struct Profile {
  std::string ID{};                 // "id"
  std::string AccountID{};          // "accountId", left out when empty
  std::string GameAssociationID{};  // "gameAssociationId", left out when empty
  std::string Name{};               // "name"
  std::string Game{};               // "game"
  bool Active = false;              // "active": memory only, always written false
  std::string WakeWord{};           // "wakeWord"
  std::string VoiceID{};            // "voiceId"
  std::string FeedbackMode{};       // "feedbackMode": "spoken", "tone" or "silent"
  std::string PersonalityID{};      // "personalityId"
  std::string ResponseLanguage{};   // "responseLanguage", left out when empty
  NullableList<Binding> Bindings{};  // "bindings"
  std::string CreatedAt{};          // "createdAt"
  std::string UpdatedAt{};          // "updatedAt"
  std::string AutoSwitchMode{};     // "autoSwitchMode": "window_focus", "process_start", other
  NullableList<LinkedExecutable> LinkedExecutables{};  // "linkedExecutables"
  bool AutomaticDiscoveryConfigured = false;           // "automaticDiscoveryConfigured"
  bool IncludeGameDefaults = false;                    // "includeGameDefaults"
  int64_t GameDefaultsOrder = 0;                       // "gameDefaultsOrder", left out when 0
  bool AutoListen = false;                             // "autoListen"
  bool PttEnabled = false;                             // "pttEnabled"
  std::string PttBinding{};                            // "pttBinding"
  int64_t PttReleaseDelay = 0;                         // "pttReleaseDelay"
  bool PttToneEnabled = false;                         // "pttToneEnabled"
  bool QuickReactEnabled = false;                      // "quickReactEnabled"
  bool SequencesEnabled = false;                       // "sequencesEnabled"
  std::string SequenceInterruptionMode{};              // "sequenceInterruptionMode"
  bool SniperEnabled = false;                          // "sniperEnabled"
  std::string SniperBinding{};                         // "sniperBinding"
  std::string SniperCaptureMode{};                     // "sniperCaptureMode"
  int64_t SniperQuickWidth = 0;                        // "sniperQuickWidth"
  int64_t SniperQuickHeight = 0;                       // "sniperQuickHeight"
  NullableList<BindingFile> BindingFiles{};            // "bindingFiles"
  NullableList<BindingSet> BindingSets{};              // "bindingSets"
  std::string ActiveBindingSetID{};                    // "activeBindingSetId"
  bool CacheWarmingEnabled = false;                    // "cacheWarmingEnabled"
  engine::BindingExecutionTimings BindingExecutionTimings{};  // "bindingExecutionTimings"
  NullableList<ManualCommand> ManualCommands{};        // "manualCommands"
  NullableList<LearnedCommand> LearnedCommands{};      // "learnedCommands"
  NullableList<Sequence> Sequences{};                  // "sequences"
  bool WaitForTTS = false;                             // "waitForTts"
  bool StopSequenceOnNewAction = false;                // "stopSequenceOnNewAction"
  NullableList<std::string> AlwaysConfirmActions{};    // "alwaysConfirmActions"
  std::optional<app::PackConfirmationState> PackConfirmationState{};  // left out when absent
  bool AllowUnverifiedActions = false;                 // "allowUnverifiedActions"
  bool AllowLongerResponses = false;                   // "allowLongerResponses"
  bool DynamicWaitingResponses = false;                // "dynamicWaitingResponses"
  std::string AddressMeAs{};                           // "addressMeAs", left out when empty
  std::string GameID{};                                // "gameId": empty or "custom": custom
  NullableList<engine::VJoyDeviceMapping> VjoyMappings{};  // "vjoyMappings"
  NullableList<engine::WatcherConfig> Watchers{};      // "watchers", left out when empty
};

inline constexpr int64_t kProfilesFileVersion = 10;
inline constexpr int64_t kKeypressHoldMinMs = 80;
inline constexpr int64_t kKeypressHoldMaxMs = 30000;

// A game ID that, trimmed, is empty or "custom": a game the game library does not know.
bool isCustomGameID(std::string_view game_id);
bool isCustomProfile(const Profile& p);

// Now in the local zone as RFC 3339 with nanoseconds, trailing zeros of the fraction dropped,
// "Z" for a zero offset.
std::string profileTimestamp();
std::string profileTimestampAt(const base::Time& t);
// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string generateUUID();

// The deep copy (records are values, so a copy shares nothing): kept as an operation so the
// callers that need an independent copy say so.
inline Profile cloneProfileForCoordinator(const Profile& p) { return p; }
inline std::optional<PackConfirmationState> clonePackConfirmationState(
    const std::optional<PackConfirmationState>& s) {
  return s;
}

bool manualCommandsEqual(const std::vector<ManualCommand>& a, const std::vector<ManualCommand>& b);
bool learnedCommandsEqual(const std::vector<LearnedCommand>& a, const std::vector<LearnedCommand>& b);
// Whether the manual commands, learned commands or always-confirm list differ: what the
// manual-command index is told about.
bool profileCommandsChanged(const Profile& a, const Profile& b);

// The keypress hold rule: a "keypress" step holds 0 ms or 80 to 30000 ms; the first step that
// does not gives "sequence %q step %d keypress duration must be 0 or between 80 and 30000
// milliseconds".
base::Error validateSequenceCommandDuration(const Sequence& s);

}  // namespace ombrel::app
