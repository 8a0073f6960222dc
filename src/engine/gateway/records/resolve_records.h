// The resolve exchange ("/resolve"): the request, the answer, and the records inside them.
// Raw JSON members (arguments, drafts, commands, binding values) are kept as their encoded
// text; an empty text means absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/records/policy_records.h"

namespace ombrel::gateway {

// Action ID to a JSON value, each kept as its encoded text.
using JsonValueMap = std::map<std::string, std::string>;

// A boolean that is true only for the JSON literal true; anything else reads as false.
struct LearningPermission {
  bool value = false;
  LearningPermission() = default;
  LearningPermission(bool v) : value(v) {}  // NOLINT: used as a plain boolean
  operator bool() const { return value; }   // NOLINT
};

// The delay between a composite's two child actions when the definition gives none.
inline constexpr int64_t kDefaultInterActionDelayMs = 300;

// A composite action: two atomic child actions run one after the other, as a binding declares
// it and as a learned rule carries it.
struct CompositeDefinition {
  std::vector<std::string> Actions{};           // "actions": two action IDs
  std::optional<int64_t> InterActionDelayMs{};  // "inter_action_delay_ms", left out when absent

  // The stored delay, or the default when none is stored (an explicit 0 stays 0).
  int64_t EffectiveInterActionDelayMs() const {
    return InterActionDelayMs.value_or(kDefaultInterActionDelayMs);
  }
  friend bool operator==(const CompositeDefinition&, const CompositeDefinition&) = default;
};

struct VariableDuration {
  std::string Raw{};              // "raw"
  double Value = 0;               // "value"
  std::string Unit{};             // "unit"
  int64_t NormalisedValueMs = 0;  // "normalised_value_ms"
};

struct VariableDurationSchema {
  std::string Type{};                    // "type"
  std::string Kind{};                    // "kind"
  std::string Target{};                  // "target"
  std::vector<std::string> InputUnits{};  // "input_units"
  int64_t MinMs = 0;                     // "min_ms"
  int64_t MaxMs = 0;                     // "max_ms"
};

struct VariableCache {
  std::string CacheKey{};                          // "cache_key"
  std::string Template{};                          // "template"
  int64_t TemplateVersion = 0;                     // "template_version"
  std::optional<VariableDuration> Duration{};      // "variables": {"duration": ...}
  std::optional<VariableDurationSchema> DurationSchema{};  // "variable_schema": {"duration": ...}
};

// A rule the client may learn from an answer. Every key but "phrase", "action_id",
// "action_type" and "confidence" is left out when empty.
struct NewRule {
  std::string Phrase{};                            // "phrase"
  std::string ActionID{};                          // "action_id"
  std::string ActionType{};                        // "action_type"
  std::optional<CompositeDefinition> Composite{};  // "composite"
  double Confidence = 0;                           // "confidence"
  int64_t DurationMs = 0;                          // "duration_ms"
  std::vector<std::string> SimilarPhrases{};       // "similar_phrases"
  std::vector<std::string> Keywords{};             // "keywords"
  int64_t MaxGap = 0;                              // "max_gap"
  bool StrictOrder = false;                        // "strict_order"
  std::string BeforeActionID{};                    // "before_action_id"
  std::string BeforePhrase{};                      // "before_phrase"
  std::string BeforeSource{};                      // "before_source"
  bool Contextual = false;                         // "contextual"
  std::string TTSText{};                           // "tts_text"
  std::string SpeechLocale{};                      // "speech_locale"
  std::string ResponseLocale{};                    // "response_locale"
  std::string InputPolicyID{};                     // "input_policy_id"
  std::string OutputPolicyID{};                    // "output_policy_id"
  std::string ProducerPolicyID{};                  // "producer_policy_id"
  std::string GenericText{};                       // "generic_text"
  std::optional<::ombrel::gateway::VariableCache> VariableCache{};  // "variable_cache"
};

struct ClarificationChoice {
  std::string ID{};     // "id"
  std::string Label{};  // "label"
};

struct ResolveClarification {
  std::string ID{};                            // "id"
  std::string Question{};                      // "question"
  std::vector<ClarificationChoice> Choices{};  // "choices", left out when empty
  std::string ExpiresAt{};                     // "expires_at" (RFC 3339)
  int64_t Round = 0;                           // "round"
  // Local expiry, never sent; set by the streaming session.
  std::optional<base::Time> LocalExpiresAt{};
};

struct LookupSource {
  std::string Title{};   // "title"
  std::string URL{};     // "url"
  std::string Domain{};  // "domain"
};

struct LookupResult {
  std::string Answer{};                // "answer"
  double Confidence = 0;               // "confidence"
  std::vector<LookupSource> Sources{};  // "sources"
  std::string RetrievedAt{};           // "retrieved_at"
  std::string SourceTime{};            // "source_time", left out when empty
  std::string ExpiresAt{};             // "expires_at"
  std::string Cache{};                 // "cache": "miss", "exact" or "canonical"
};

struct TTSResponseContext {
  std::string ActionSummary{};    // "action_summary"
  std::string GameName{};         // "game_name", left out when empty
  std::string CommandCategory{};  // "command_category", left out when empty
  bool IsMulti = false;           // "is_multi", left out when false
  bool Urgent = false;            // "urgent", left out when false
};

struct TTSSeed {
  std::string Phrase{};                  // "phrase"
  std::string GenericText{};             // "generic_text"
  TTSResponseContext ResponseContext{};  // "response_context"
  std::string InputPolicyID{};           // "input_policy_id", left out when empty
  std::string OutputPolicyID{};          // "output_policy_id", left out when empty
  std::string ProducerPolicyID{};        // "producer_policy_id", left out when empty
};

struct ResolutionActionFacts {
  bool ConfirmationRequired = false;  // "confirmation_required"
  bool BindingAvailable = false;      // "binding_available"
  bool ExecutionEligible = false;     // "execution_eligible"
};

struct ResolutionFacts {
  int64_t Version = 0;                                   // "version"
  std::string Locale{};                                  // "locale"
  std::map<std::string, ResolutionActionFacts> Actions{};  // "actions"
};

struct HistoryEntry {
  std::string Phrase{};  // "phrase"
  std::string Action{};  // "action"
  std::string Source{};  // "source"
};

struct PreviousContext {
  std::string ActionID{};      // "action_id"
  std::string Phrase{};        // "phrase"
  std::string Source{};        // "source"
  std::string ExecutedAt{};    // "executed_at"
  std::string ProfileID{};     // "profile_id", left out when empty
  std::string BindingSetID{};  // "binding_set_id", left out when empty
};

struct SequenceStatus {
  std::string SequenceName{};  // "sequence_name"
  int64_t StepIndex = 0;       // "step_index"
};

using ResolveRequestPurpose = std::string;
inline constexpr const char* kRequestPurposeLiveCommand = "live_command";
inline constexpr const char* kRequestPurposeSetupTest = "setup_test";

struct ResolveRequest {
  std::string CommandID{};                           // "command_id", left out when empty
  std::string ClarificationID{};                     // never in a REST body
  std::string ClarificationAnswer{};                 // never in a REST body
  int64_t ProtocolVersion = 0;                       // "protocol_version", left out when 0
  int64_t LookupCapability = 0;                      // "lookup_capability", left out when 0
  ResolveRequestPurpose RequestPurpose{};            // "request_purpose", left out when empty
  std::string Transcript{};                          // "transcript", always
  std::string ProfileID{};                           // "profile_id", always
  std::string ProfileName{};                         // "profile_name"
  std::string SessionStartTime{};                    // "session_start_time"
  std::vector<std::string> WakeWords{};              // "wake_words"
  std::string GameID{};                              // "game_id"
  std::optional<ResolveContent> GameContent{};       // "game_content"
  std::string PersonalityID{};                       // "personality_id"
  std::string PersonalityPrompt{};                   // "personality_prompt"
  std::string SpeechLocale{};                        // "speech_locale"
  std::string ResponseLocale{};                      // "response_locale"
  std::string InputContextID{};                      // "input_context_id"
  std::string InputPolicyID{};                       // "input_policy_id"
  std::string OutputPolicyID{};                      // "output_policy_id"
  std::string BindingSetID{};                        // "binding_set_id"
  JsonValueMap Bindings{};                           // "bindings"
  std::optional<::ombrel::gateway::ResolutionFacts> ResolutionFacts{};  // "resolution_facts"
  std::string ActiveWindow{};                        // "active_window"
  std::vector<HistoryEntry> ActionHistory{};         // "action_history"
  std::optional<::ombrel::gateway::PreviousContext> PreviousContext{};  // "previous_context"
  std::optional<::ombrel::gateway::SequenceStatus> SequenceStatus{};    // "sequence_status"
  std::optional<bool> SequencesEnabled{};            // "sequences_enabled", left out when absent
  bool AllowLongerResponses = false;                 // "allow_longer_responses"
  bool AllowUnverifiedActions = false;               // "allow_unverified_actions", always
  std::string AddressMeAs{};                         // "address_me_as"
  bool DryRun = false;                               // "dry_run"
  std::string TTSProvider{};                         // "tts_provider"
};

// The answer to a resolve or system request; every key but "type" is left out when empty.
struct AIResponse {
  std::string Type{};                                     // "type"
  std::optional<ResolveClarification> Clarification{};    // "clarification"
  bool Ambiguous = false;                                 // "ambiguous"
  std::string Scope{};                                    // "scope"
  std::string ActionID{};                                 // "action_id"
  std::string Arguments{};                                // "arguments" (raw JSON object)
  bool ConfirmationRequired = false;                      // "confirmation_required"
  std::string ConfirmationSummary{};                      // "confirmation_summary"
  std::string Draft{};                                    // "draft" (raw JSON object)
  std::string RefusalReason{};                            // "refusal_reason"
  double Confidence = 0;                                  // "confidence"
  std::string TTSText{};                                  // "tts_text"
  std::string SpeechLocale{};                             // "speech_locale"
  std::string ResponseLocale{};                           // "response_locale"
  std::string Commands{};                                 // "commands" (raw JSON array)
  std::optional<::ombrel::gateway::NewRule> NewRule{};    // "new_rule"
  LearningPermission LearningAllowed{};                   // "learning_allowed"
  std::optional<::ombrel::gateway::NewRule> InverseRule{};  // "inverse_rule"
  std::vector<std::string> TTSVariants{};                 // "tts_variants"
  std::optional<::ombrel::gateway::TTSSeed> TTSSeed{};    // "tts_seed"
  std::optional<LookupResult> Lookup{};                   // "lookup"
  std::string RequestID{};                                // "request_id"
  std::string CommandID{};                                // "command_id"
  std::string ResolutionLane{};                           // "resolution_lane"
  std::string EnrichmentToken{};                          // "enrichment_token"
  std::optional<ResolvePolicySnapshot> PolicySnapshot{};  // "policy_snapshot"
  std::string ProducerPolicyID{};                         // "producer_policy_id"
  bool PreviousContextRelevant = false;                   // "previous_context_relevant"
  std::string PreviousContextActionID{};                  // "previous_context_action_id"
  // From the reply header "X-Ombrel-Resolve-Timings"; not part of the JSON.
  std::optional<std::map<std::string, int64_t>> ResolveTimings{};

  void SetResolveTimings(std::optional<std::map<std::string, int64_t>> timings) {
    ResolveTimings = std::move(timings);
  }
};

// Command forms inside AIResponse::Commands, by Type.
struct SingleActionCommand {
  std::string ActionID{};  // "action_id"
  double Confidence = 0;   // "confidence"
  int64_t DurationMs = 0;  // "duration_ms", left out when 0
};

struct CompositeActionCommand {
  std::vector<std::string> Actions{};           // "actions"
  double Confidence = 0;                        // "confidence"
  std::optional<int64_t> InterActionDelayMs{};  // "inter_action_delay_ms"
};

struct SequenceStep {
  std::string Type{};                // "type"
  std::string CommandName{};         // "command_name", left out when empty
  std::vector<std::string> Keys{};   // "keys", left out when empty
  int64_t DurationMs = 0;            // "duration_ms", left out when empty
  double Value = 0;                  // "value", left out when empty
  std::string Smoothing{};           // "smoothing", left out when empty
  std::string Text{};                // "text", left out when empty
  std::string TTS{};                 // "tts", left out when empty
};

struct MultiActionCommand {
  std::vector<SequenceStep> Sequence{};  // "sequence"
  std::string SequenceName{};            // "sequence_name"
  bool SaveSequence = false;             // "save_sequence"
};

struct DynamicActionCommand {
  std::vector<std::string> Keys{};  // "keys"
  std::string Description{};        // "description"
  double Confidence = 0;            // "confidence"
};

struct UnverifiedActionCommand {
  std::string Key{};          // "key"
  std::string Description{};  // "description"
  std::string Reasoning{};    // "reasoning"
  double Confidence = 0;      // "confidence"
};

// The lookup answer rules; never fails, answers false.
bool ValidLookupResult(const LookupResult* result);
bool publicLookupHostname(std::string_view host);

}  // namespace ombrel::gateway
