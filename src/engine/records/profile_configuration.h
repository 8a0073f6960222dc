// The per-profile configuration the pipeline publishes as one unit, and the token of an open
// profile transition.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/interfaces/actuation.h"
#include "engine/records/binding_def.h"
#include "engine/records/composite_definition.h"
#include "engine/execution/execution_timings.h"
#include "engine/gateway/records/content.h"
#include "engine/records/sequence_records.h"
#include "engine/execution/vjoy_mapping.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// The binding catalogue sent to the gateway: action ID to its JSON description. The JSON type is
// declared only: the records are built, copied and read in source files that include it whole.
using BindingCatalogue = std::map<std::string, nlohmann::json>;
using BindingDefCandidateMap = std::map<std::string, std::vector<BindingDef>>;
using SequenceRunMap = std::map<std::string, SequenceRun>;

struct PipelineProfileConfiguration {
  std::string ProfileID;
  std::string ProfileName;
  BindingCatalogue Bindings;  // before locale filtering
  BindingDefMap BindingDefs;
  BindingDefCandidateMap BindingDefCandidates;
  std::vector<VJoyDeviceMapping> VJoyMappings;
  engine::BindingExecutionTimings BindingExecutionTimings;
  std::string GameID;
  std::optional<gateway::ResolveContent> GameContent;
  bool ContentUnavailable = false;
  std::string GameName;
  std::string PersonalityID;
  std::string PersonalityPrompt;
  bool AllowLongerResponses = false;
  std::string AddressMeAs;
  bool AllowUnverifiedActions = false;
  std::string SessionStartTime;  // RFC 3339
  std::string ActiveBindingSetID;
  std::vector<std::string> AlwaysConfirmActions;
  std::string TTSProvider;
  std::string ResponseLocale;
  std::string SystemResponseLocale;
  std::string TTSVoiceID;
  std::string TTSVoiceSettingsSignature;
  bool QuickReactEnabled = false;
  std::shared_ptr<engine::SequenceRunner> SequenceRunner;
  SequenceRunMap SequenceRuns;
  bool SequencesEnabled = false;
  bool SequenceDraftingEnabled = false;
  std::string SequenceInterruptionMode;  // "halt" or "queue"
};

// The pipeline's own profile-configuration fields as they were when a transition opened.
// Maps hold their own copies; an empty map stands for an absent one.
struct pipelineProfileConfigurationSnapshot {
  std::string profileID;
  std::string profileName;
  BindingCatalogue bindings;  // locale-filtered
  BindingCatalogue bindingCatalogue;
  BindingDefMap bindingDefs;
  BindingDefCandidateMap bindingDefCandidates;
  std::map<uint64_t, uint64_t> vjoyMappings;  // game device to own device
  std::set<uint64_t> vjoyOutputDevices;
  bool vjoyMappingsSet = false;
  BindingExecutionTimings bindingExecutionTimings;
  std::string gameID;
  std::optional<gateway::ResolveContent> gameContent;
  bool contentUnavailable = false;
  std::string gameName;
  std::string personalityID;
  std::string personalityPrompt;
  bool allowLongerResponses = false;
  std::string addressMeAs;
  bool allowUnverified = false;
  std::string sessionStartTime;
  std::string bindingSetID;
  std::set<std::string> alwaysConfirmActions;
  std::string ttsProvider;
  std::string responseLocale;
  std::string systemResponseLocale;
  std::string ttsVoiceID;
  std::string ttsVoiceSettingsSignature;
  bool quickReactEnabled = false;
  std::shared_ptr<SequenceRunner> seqRunner;
  SequenceRunMap seqRuns;
  bool sequencesEnabled = false;
  bool aiSequencesEnabled = false;
  std::string seqIntMode;
};

class Pipeline;

// The token of an open transition: a value the caller keeps and hands back unchanged. A
// default-constructed token is never valid.
class ProfileConfigurationTransition {
 public:
  ProfileConfigurationTransition() = default;
  uint64_t generation() const { return generation_; }
  uint64_t mutationGeneration() const { return mutationGeneration_; }

 private:
  friend class Pipeline;
  uint64_t generation_ = 0;
  uint64_t mutationGeneration_ = 0;
  std::shared_ptr<const pipelineProfileConfigurationSnapshot> snapshot_;
};

}  // namespace ombrel::engine
