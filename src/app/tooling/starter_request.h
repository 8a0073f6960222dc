// The request that describes a profile to the gateway's starter-command generation, and the
// fingerprints that tie every stored starter entry to exactly the inputs it was generated
// from: the actions and their texts, the bindings, the game and the languages. Pure functions
// of their inputs, so the same request can be rebuilt later and compared byte for byte.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/formats/json_encoder.h"
#include "engine/records/effective_action.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/records/records.h"

namespace ombrel::app {

inline constexpr const char* kStarterGenerationVersion = "starter-generation-v2";
inline constexpr const char* kStarterPromptVersion = "starter-prompt-v3";

// One manual command of the profile as the phrase checks see it.
struct StarterManualCommand {
  std::string Phrase;
  std::vector<std::string> Aliases;
  std::string Action;
};

// What starter generation reads of a profile and its game. The profile store and the game
// library fill it; the fields are the profile's own values, untrimmed.
struct StarterProfile {
  std::string ID;
  std::string Name;
  std::string GameName;  // the game's display name
  std::string GameID;
  // The profile's resolve game ID (its game, else its one linked executable's, else "profile:"
  // and its ID): the game the request and the resolve policy name. Empty: GameID.
  std::string ResolveGameID;
  std::string ActiveBindingSetID;
  std::vector<std::string> AlwaysConfirmActions;
  std::vector<std::string> LinkedExecutables;  // paths, Windows or POSIX form
  bool CacheWarmingEnabled = true;              // "cacheWarmingEnabled"
  // The game library's answers: the catalogue lists the game and it is not disabled; the
  // resolve content of a local or community game; whether that content is unavailable.
  bool CatalogueGameEnabled = false;
  std::optional<gateway::ResolveContent> GameContent;
  bool GameContentUnavailable = false;
  // The phrases the starter phrases must not repeat, enabled or not.
  std::vector<StarterManualCommand> ManualCommands;
  std::vector<std::string> SequenceTriggers;
};

struct starterAPIAction {
  std::string ActionID;                             // "action_id"
  std::string Description;                          // "description"
  std::map<std::string, std::string> Translations;  // "translations", left out when empty
  std::string Category;                             // "category"
  std::string SuccessiveCalls;                      // "successive_calls"
  std::string ActionType;                           // "action_type"
  bool ConfirmationRequired = false;                // "confirmation_required"
  bool StarterEligible = false;                     // "starter_eligible"
};

struct starterAPIExecutable {
  std::string ExecutableBasename;    // "executable_basename"
  std::string ParentFolderBasename;  // "parent_folder_basename"
};

struct starterAPIRequest {
  int64_t Version = 1;                                        // "version"
  std::string GenerationVersion;                              // "generation_version"
  std::string PromptVersion;                                  // "prompt_version"
  std::string ProfileDisplayName;                             // "profile_display_name"
  std::string SoftwareDisplayName;                            // "software_display_name"
  std::string SupportedGameID;                                // "supported_game_id", omitempty
  std::string GameID;                                         // "game_id", omitempty
  std::optional<gateway::ResolveContent> GameContent;         // "game_content", omitempty
  gateway::JsonValueMap Bindings;                             // "bindings", omitempty
  std::vector<starterAPIExecutable> Executables;              // "executables", always
  std::string BindingScopeFingerprint;                        // "binding_scope_fingerprint"
  std::string EffectiveGameID;                                // not sent
  std::string ActionSchemaFingerprint;                        // "action_schema_fingerprint"
  std::string SemanticGameFingerprint;                        // not sent
  std::string SpeechLocale;                                   // "speech_locale"
  std::string ResponseLocale;                                 // "response_locale"
  std::string InputContextID;                                 // "input_context_id"
  std::string InputPolicyID;                                  // "input_policy_id"
  std::string OutputPolicyID;                                 // "output_policy_id"
  std::vector<starterAPIAction> Actions;                      // "actions"
};

void WriteJson(base::JsonWriter& w, const starterAPIAction& v);
void WriteJson(base::JsonWriter& w, const starterAPIRequest& v);
// The request's JSON as it is sent.
base::Result<std::string> EncodeStarterRequest(const starterAPIRequest& request);

// Fails with "profile not found", "game content is unavailable", "bound action metadata is
// incomplete", "no bound actions are available", "profile labels are required" or "starter
// fingerprints could not be generated". actions are the profile's effective actions without
// composite bindings.
base::Result<starterAPIRequest> buildStarterAPIRequest(
    const StarterProfile* profile, const std::vector<engine::EffectiveAction>& actions,
    const std::string& speechLocale, const std::string& responseLocale);

// At most one entry: the speech locale's catalogue locale to the normalised translation;
// none for English or a blank translation.
std::map<std::string, std::string> effectiveStarterTranslations(
    const std::map<std::string, std::string>& translations, const std::string& speechLocale);
// Every non-English catalogue locale to its translation fingerprint.
std::map<std::string, std::string> effectiveActionTranslationFingerprints(
    const std::vector<engine::EffectiveAction>& actions);

// Lower-case hexadecimal SHA-256 of what write encodes; empty when it cannot be encoded.
std::string starterSHA256(const std::function<void(base::JsonWriter&)>& write);

std::vector<starterAPIExecutable> starterExecutableLabels(
    const std::vector<std::string>& linkedExecutables);
bool starterSafeBasename(const std::string& name);
std::string starterSupportedGameID(const std::string& gameID, bool catalogueGameEnabled);
// Empty without a binding; otherwise its trimmed type, "keyboard" when that is empty.
std::string starterActionType(const engine::EffectiveAction& action);

}  // namespace ombrel::app
