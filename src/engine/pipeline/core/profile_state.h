// The profile configuration the pipeline holds: what profile transitions snapshot and restore
// and the setters change (mu; transitions also under profileTransitionMu).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/interfaces/actuation.h"
#include "engine/gateway/records/content.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::engine {

struct ProfileState {
  std::string activeProfileID;
  std::string activeProfileName;
  std::string activeBindingSetID;
  uint64_t profileGeneration = 0;
  uint64_t bindingGeneration = 0;
  uint64_t confirmationPolicyGeneration = 0;
  uint64_t executionPolicyGeneration = 0;
  bool profileConfigurationTransitionActive = false;
  uint64_t profileConfigurationTransitionGeneration = 0;
  uint64_t profileConfigurationMutationGeneration = 0;
  BindingCatalogue bindings;  // the catalogue filtered for speechLocale
  BindingCatalogue bindingCatalogue;
  BindingDefMap bindingDefs;
  BindingDefCandidateMap bindingDefCandidates;
  std::map<uint64_t, uint64_t> vjoyMappings;
  std::set<uint64_t> vjoyOutputDevices;
  bool vjoyMappingsSet = false;
  BindingExecutionTimings bindingExecutionTimings{25, 80, 2000};
  std::string gameID;
  std::optional<gateway::ResolveContent> gameContent;
  std::string gameContentIdentity;
  bool contentUnavailable = false;
  std::string gameName;
  std::string personalityID;
  std::string personalityPrompt;
  bool allowLongerResponses = false;
  std::string addressMeAs;
  bool allowUnverified = false;
  std::string sessionStartTime;
  std::set<std::string> alwaysConfirmActions;
  std::string ttsProvider;
  std::string speechLocale = "en-US";
  std::string responseLocale = "en-US";
  std::string systemResponseLocale = "en-US";
  std::string ttsVoiceID;
  std::string ttsVoiceSettingsSignature;
  int64_t ttsVolume = 100;
  bool quickReactEnabled = false;
  std::shared_ptr<SequenceRunner> seqRunner;
  SequenceRunMap seqRuns;
  bool sequencesEnabled = true;
  bool aiSequencesEnabled = false;
  std::string seqIntMode = "halt";
};

}  // namespace ombrel::engine
