// Request and reply records of the AI gateway that the engine's interfaces name. The gateway
// client fills in the rest of their fields; the engine passes them through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::gateway {

// A composite action the gateway proposes: two atomic child actions and the delay between
// them (300 ms when absent).
struct CompositeDefinition {
  std::vector<std::string> Actions{};             // "actions"
  std::optional<int64_t> InterActionDelayMs{};    // "inter_action_delay_ms", left out when absent
};

// The learned rule that the gateway proposes with an answer. Every key but "phrase",
// "action_id", "action_type" and "confidence" is left out when empty.
struct NewRule {
  std::string Phrase{};                          // "phrase"
  std::string ActionID{};                        // "action_id"
  std::string ActionType{};                      // "action_type"
  std::optional<CompositeDefinition> Composite{};  // "composite"
  double Confidence = 0;                       // "confidence"
  int64_t DurationMs = 0;                      // "duration_ms"
  std::vector<std::string> SimilarPhrases{};     // "similar_phrases"
  std::vector<std::string> Keywords{};           // "keywords"
  int64_t MaxGap = 0;                          // "max_gap"
  bool StrictOrder = false;                    // "strict_order"
  std::string BeforeActionID{};                  // "before_action_id"
  std::string BeforePhrase{};                    // "before_phrase"
  std::string BeforeSource{};                    // "before_source"
  bool Contextual = false;                     // "contextual"
  std::string TTSText{};                         // "tts_text"
  std::string SpeechLocale{};                    // "speech_locale"
  std::string ResponseLocale{};                  // "response_locale"
  std::string InputPolicyID{};                   // "input_policy_id"
  std::string OutputPolicyID{};                  // "output_policy_id"
  std::string ProducerPolicyID{};                // "producer_policy_id"
  std::string GenericText{};                     // "generic_text"
};

// The resolve request ("/resolve"). Only the fields the engine sets so far.
struct ResolveRequest {
  std::string Transcript{};      // "transcript"
  std::string ProfileID{};       // "profile_id"
  std::string GameID{};          // "game_id"
  std::string SpeechLocale{};    // "speech_locale"
  std::string ResponseLocale{};  // "response_locale"
  std::string InputPolicyID{};   // "input_policy_id"
  std::string OutputPolicyID{};  // "output_policy_id"
};

// The gateway's answer to a resolve or system request. Only the fields the engine reads so far.
struct AIResponse {
  std::string Type{};                 // "type", e.g. "noop"
  std::optional<::ombrel::gateway::NewRule> NewRule{};  // "new_rule"
  std::string TTSText{};              // "tts_text"
};

// The system-assistant request ("/system").
struct SystemRequest {};
// The correction sent to "/correct".
struct CorrectionRequest {};
// Cloud speech ("/tts/generate") and its reply.
struct TTSGenerateRequest {};
struct TTSAudioResponse {};
// Background enrichment of a resolved command ("/ai/resolve/enrich").
struct ResolveEnrichmentRequest {};
struct ResolveEnrichmentResponse {};
// Spoken-reply variants ("/tts/variants").
struct TTSVariantsRequest {};
struct TTSVariantsResponse {};
// One choice offered with a streaming clarification question.
struct ClarificationChoice {};

}  // namespace ombrel::gateway
