// Requests and replies of the gateway's other operations: the system assistant, personality
// previews, cloud speech and its variants, enrichment, corrections and the model manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/gateway/records/content.h"
#include "engine/gateway/records/resolve_records.h"

namespace ombrel::gateway {

struct PromptAction {
  std::string ActionID{};            // "action_id"
  std::string DisplayName{};         // "display_name"
  std::string Description{};         // "description"
  std::string ArgumentsSchema{};     // "arguments_schema" (raw JSON; null when empty)
  std::string ConfirmationPolicy{};  // "confirmation_policy"
};

struct UnavailableAction {
  std::string ActionID{};           // "action_id"
  std::string DisplayName{};        // "display_name"
  std::string UnavailableReason{};  // "unavailable_reason"
};

struct SystemRequest {
  std::string Transcript{};                          // "transcript", always
  std::string Source{};                              // "source"
  std::string SpeechLocale{};                        // "speech_locale"
  std::string ResponseLocale{};                      // "response_locale"
  std::vector<PromptAction> AvailableActions{};      // "available_actions"
  std::vector<UnavailableAction> UnavailableActions{};  // "unavailable_actions"
  std::string RuntimeContext{};                      // "runtime_context" (raw JSON object)
  std::map<std::string, std::string> ReferenceContext{};  // "reference_context"
};

struct TestRequest {
  std::string Action{};             // "action", always
  std::string InputType{};          // "input_type"
  std::string PersonalityID{};      // "personality_id"
  std::string PersonalityPrompt{};  // "personality_prompt"
  std::string GameID{};             // "game_id"
  std::string GameName{};           // "game_name"
  std::string VoiceID{};            // "voice_id"
  std::string SpeechLocale{};       // "speech_locale"
  std::string ResponseLocale{};     // "response_locale"
  bool AllowLongerResponses = false;  // "allow_longer_responses"
  std::string TTSProvider{};        // "tts_provider"
};

struct TestResponse {
  std::string TTSText{};       // "tts_text"
  std::string RequestID{};     // "request_id"
  std::string PreviewToken{};  // "preview_token"
};

struct TTSGenerateRequest {
  std::string Text{};                           // "text", always
  std::string VoiceID{};                        // "voice_id", always
  std::string GameID{};                         // "game_id"
  std::optional<ResolveContent> GameContent{};  // "game_content"
  JsonValueMap Bindings{};                      // "bindings"
  std::string ResponseLocale{};                 // "response_locale"
  std::string OutputPolicyID{};                 // "output_policy_id"
  bool Preview = false;                         // "preview"
  std::string PreviewToken{};                   // "preview_token"
};

struct TTSAudioResponse {
  std::string Audio{};           // "audio" (base64)
  std::string MimeType{};        // "mime_type"
  int64_t SampleRate = 0;        // "sample_rate"
  std::string RequestID{};       // "request_id"
  std::string OutputPolicyID{};  // "output_policy_id"
};

struct TTSVariantsRequest {
  std::string Phrase{};                         // "phrase", always
  std::string GameID{};                         // "game_id", always
  std::optional<ResolveContent> GameContent{};  // "game_content"
  JsonValueMap Bindings{};                      // "bindings"
  std::string GameName{};                       // "game_name"
  std::string PersonalityID{};                  // "personality_id", always
  std::string PersonalityPrompt{};              // "personality_prompt", always
  std::string PersonalityPromptHash{};          // "personality_prompt_hash"
  std::string SpeechLocale{};                   // "speech_locale"
  std::string ResponseLocale{};                 // "response_locale"
  std::string GenericText{};                    // "generic_text", always
  TTSResponseContext ResponseContext{};         // "response_context", always
  std::vector<std::string> ExistingVariants{};  // "existing_variants", always
  int64_t TargetCount = 0;                      // "target_count", always
  std::string TTSProvider{};                    // "tts_provider", always
  std::string OutputPolicyID{};                 // "output_policy_id", always
  bool AllowLongerResponses = false;            // "allow_longer_responses"
};

struct TTSVariantsResponse {
  std::vector<std::string> Variants{};  // "variants"
  std::string OutputPolicyID{};         // "output_policy_id"
  std::string ProducerPolicyID{};       // "producer_policy_id"
  std::string RequestID{};              // "request_id"
};

struct ResolveEnrichmentClientContext {
  std::string ProfileID{};              // "profile_id", always
  std::string BindingHash{};            // "binding_hash"
  std::string PersonalityPromptHash{};  // "personality_prompt_hash"
  std::string InputContextID{};         // "input_context_id", always
  std::string InputPolicyID{};          // "input_policy_id", always
  std::string OutputPolicyID{};         // "output_policy_id", always
  std::string TTSProvider{};            // "tts_provider"
};

struct ResolveEnrichmentRequest {
  std::string RequestID{};                      // "request_id", always
  std::string EnrichmentToken{};                // "enrichment_token", always
  std::string SpeechLocale{};                   // "speech_locale"
  std::string ResponseLocale{};                 // "response_locale"
  std::string InputContextID{};                 // "input_context_id", always
  std::string InputPolicyID{};                  // "input_policy_id", always
  std::string OutputPolicyID{};                 // "output_policy_id", always
  std::optional<ResolveContent> GameContent{};  // "game_content"
  ResolveEnrichmentClientContext ClientContext{};  // "client_context", always
};

struct ResolveEnrichmentResponse {
  std::string Status{};                                     // "status"
  std::string Reason{};                                     // "reason"
  std::string RequestID{};                                  // "request_id"
  std::optional<::ombrel::gateway::NewRule> NewRule{};      // "new_rule"
  LearningPermission LearningAllowed{};                     // "learning_allowed"
  std::optional<::ombrel::gateway::NewRule> InverseRule{};  // "inverse_rule"
  std::optional<::ombrel::gateway::TTSSeed> TTSSeed{};      // "tts_seed"
  std::string InputPolicyID{};                              // "input_policy_id"
  std::string OutputPolicyID{};                             // "output_policy_id"
  std::string ProducerPolicyID{};                           // "producer_policy_id"
  bool CacheStored = false;                                 // "cache_stored"
};

struct CorrectionRequest {
  std::string Phrase{};                         // "phrase", always
  std::string SpeechLocale{};                   // "speech_locale"
  std::string InputContextID{};                 // "input_context_id", always
  std::string InputPolicyID{};                  // "input_policy_id", always
  std::string WrongAction{};                    // "wrong_action", always
  std::string CorrectAction{};                  // "correct_action", always
  std::string ProfileID{};                      // "profile_id", always
  std::string GameID{};                         // "game_id"
  std::optional<ResolveContent> GameContent{};  // "game_content"
  JsonValueMap Bindings{};                      // "bindings"
};

struct AssetManifestFile {
  std::string Key{};         // "key"
  std::string URL{};         // "url"
  std::string SHA256{};      // "sha256"
  int64_t Size = 0;          // "size"
  std::string TargetPath{};  // "targetPath"
};

struct AssetManifestRecipe {
  std::string Type{};                     // "type"
  std::string InstallDir{};               // "installDir"
  std::string ArchiveRoot{};              // "archiveRoot"
  std::string SharedFrom{};               // "sharedFrom"
  std::vector<std::string> SharedPaths{};  // "sharedPaths"
};

struct AssetManifestAsset {
  std::string ID{};                      // "id"
  std::string Kind{};                    // "kind"
  std::string Label{};                   // "label"
  int64_t Revision = 0;                  // "revision"
  std::vector<AssetManifestFile> Files{};  // "files"
  AssetManifestRecipe Recipe{};          // "recipe"
};

struct AssetManifest {
  int64_t ManifestVersion = 0;             // "manifestVersion"
  std::string GeneratedAt{};               // "generatedAt"
  int64_t URLExpiresInSeconds = 0;         // "urlExpiresInSeconds"
  std::vector<AssetManifestAsset> Assets{};  // "assets"
};

}  // namespace ombrel::gateway
