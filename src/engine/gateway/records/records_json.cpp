#include "engine/gateway/records/records_json.h"

#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::gateway {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitIfEmpty;
using base::kRawJson;

constexpr const engine::JsonTableReader& kReader = engine::kJsonMessageReader;

constexpr auto JsonFieldsOf(const VariableDuration*) {
  using V = VariableDuration;
  return std::tuple{
      JsonKey("raw", &V::Raw),
      JsonKey("value", &V::Value),
      JsonKey("unit", &V::Unit),
      JsonKey("normalised_value_ms", &V::NormalisedValueMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, VariableDuration& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const VariableDurationSchema*) {
  using V = VariableDurationSchema;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("kind", &V::Kind),
      JsonKey("target", &V::Target),
      JsonKey("input_units", &V::InputUnits),
      JsonKey("min_ms", &V::MinMs),
      JsonKey("max_ms", &V::MaxMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, VariableDurationSchema& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

// Hand-written: the duration and its schema each sit one level down, under "variables" and
// "variable_schema", which are written even when empty.
void WriteJson(JsonWriter& w, const VariableCache& v) {
  w.BeginObject()
      .StringField("cache_key", v.CacheKey)
      .StringField("template", v.Template)
      .IntField("template_version", v.TemplateVersion);
  w.Key("variables").BeginObject();
  if (v.Duration) WriteJsonRecord(w.Key("duration"), *v.Duration);
  w.EndObject();
  w.Key("variable_schema").BeginObject();
  if (v.DurationSchema) WriteJsonRecord(w.Key("duration"), *v.DurationSchema);
  w.EndObject().EndObject();
}

// Hand-written for the same reason as its writer: the duration and its schema sit one level down.
base::Error ReadJson(const nlohmann::json& j, VariableCache& v) {
  using engine::ReadJsonTableField;
  TRY(ReadJsonTableField(j, "cache_key", v.CacheKey, base::kJsonPlain, kReader));
  TRY(ReadJsonTableField(j, "template", v.Template, base::kJsonPlain, kReader));
  TRY(ReadJsonTableField(j, "template_version", v.TemplateVersion, base::kJsonPlain, kReader));
  // Anything but an object at either level holds no duration.
  if (auto it = j.find("variables"); it != j.end()) {
    TRY(engine::JsonFieldBelow("variables", ReadJsonTableField(*it, "duration", v.Duration, base::kJsonPlain, kReader)));
  }
  if (auto it = j.find("variable_schema"); it != j.end()) {
    TRY(engine::JsonFieldBelow("variable_schema",
                               ReadJsonTableField(*it, "duration", v.DurationSchema, base::kJsonPlain, kReader)));
  }
  return {};
}

constexpr auto JsonFieldsOf(const LookupSource*) {
  using V = LookupSource;
  return std::tuple{
      JsonKey("title", &V::Title),
      JsonKey("url", &V::URL),
      JsonKey("domain", &V::Domain),
  };
}

void WriteJson(JsonWriter& w, const LookupSource& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, LookupSource& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const SequenceStep*) {
  using V = SequenceStep;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("command_name", &V::CommandName),
      JsonKey("keys", &V::Keys),
      JsonKey("duration_ms", &V::DurationMs),
      JsonKey("value", &V::Value),
      JsonKey("smoothing", &V::Smoothing),
      JsonKey("text", &V::Text),
      JsonKey("tts", &V::TTS),
  };
}

base::Error ReadJson(const nlohmann::json& j, SequenceStep& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const AssetManifestFile*) {
  using V = AssetManifestFile;
  return std::tuple{
      JsonKey("key", &V::Key),
      JsonKey("url", &V::URL),
      JsonKey("sha256", &V::SHA256),
      JsonKey("size", &V::Size),
      JsonKey("targetPath", &V::TargetPath),
  };
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestFile& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const AssetManifestRecipe*) {
  using V = AssetManifestRecipe;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("installDir", &V::InstallDir),
      JsonKey("archiveRoot", &V::ArchiveRoot),
      JsonKey("sharedFrom", &V::SharedFrom),
      JsonKey("sharedPaths", &V::SharedPaths),
  };
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestRecipe& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const AssetManifestAsset*) {
  using V = AssetManifestAsset;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("kind", &V::Kind),
      JsonKey("label", &V::Label),
      JsonKey("revision", &V::Revision),
      JsonKey("files", &V::Files),
      JsonKey("recipe", &V::Recipe),
  };
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestAsset& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

// --- writers ---------------------------------------------------------------------------

void WriteJson(JsonWriter& w, const CompositeDefinition& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, CompositeDefinition& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const NewRule*) {
  using V = NewRule;
  return std::tuple{
      JsonKey("phrase", &V::Phrase),
      JsonKey("action_id", &V::ActionID),
      JsonKey("action_type", &V::ActionType),
      JsonKey("composite", &V::Composite, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence),
      JsonKey("duration_ms", &V::DurationMs, kOmitIfEmpty),
      JsonKey("similar_phrases", &V::SimilarPhrases, kOmitIfEmpty),
      JsonKey("keywords", &V::Keywords, kOmitIfEmpty),
      JsonKey("max_gap", &V::MaxGap, kOmitIfEmpty),
      JsonKey("strict_order", &V::StrictOrder, kOmitIfEmpty),
      JsonKey("before_action_id", &V::BeforeActionID, kOmitIfEmpty),
      JsonKey("before_phrase", &V::BeforePhrase, kOmitIfEmpty),
      JsonKey("before_source", &V::BeforeSource, kOmitIfEmpty),
      JsonKey("contextual", &V::Contextual, kOmitIfEmpty),
      JsonKey("tts_text", &V::TTSText, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("input_policy_id", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("output_policy_id", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("producer_policy_id", &V::ProducerPolicyID, kOmitIfEmpty),
      JsonKey("generic_text", &V::GenericText, kOmitIfEmpty),
      JsonKey("variable_cache", &V::VariableCache, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const NewRule& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, NewRule& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const TTSResponseContext*) {
  using V = TTSResponseContext;
  return std::tuple{
      JsonKey("action_summary", &V::ActionSummary),
      JsonKey("game_name", &V::GameName, kOmitIfEmpty),
      JsonKey("command_category", &V::CommandCategory, kOmitIfEmpty),
      JsonKey("is_multi", &V::IsMulti, kOmitIfEmpty),
      JsonKey("urgent", &V::Urgent, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const TTSResponseContext& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, TTSResponseContext& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const TTSSeed*) {
  using V = TTSSeed;
  return std::tuple{
      JsonKey("phrase", &V::Phrase),
      JsonKey("generic_text", &V::GenericText),
      JsonKey("response_context", &V::ResponseContext),
      JsonKey("input_policy_id", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("output_policy_id", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("producer_policy_id", &V::ProducerPolicyID, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const TTSSeed& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, TTSSeed& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const ResolutionActionFacts*) {
  using V = ResolutionActionFacts;
  return std::tuple{
      JsonKey("confirmation_required", &V::ConfirmationRequired),
      JsonKey("binding_available", &V::BindingAvailable),
      JsonKey("execution_eligible", &V::ExecutionEligible),
  };
}

void WriteJson(JsonWriter& w, const ResolutionActionFacts& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ResolutionFacts*) {
  using V = ResolutionFacts;
  return std::tuple{JsonKey("version", &V::Version), JsonKey("locale", &V::Locale), JsonKey("actions", &V::Actions)};
}

void WriteJson(JsonWriter& w, const ResolutionFacts& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const HistoryEntry*) {
  using V = HistoryEntry;
  return std::tuple{JsonKey("phrase", &V::Phrase), JsonKey("action", &V::Action), JsonKey("source", &V::Source)};
}

void WriteJson(JsonWriter& w, const HistoryEntry& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const PreviousContext*) {
  using V = PreviousContext;
  return std::tuple{
      JsonKey("action_id", &V::ActionID),
      JsonKey("phrase", &V::Phrase),
      JsonKey("source", &V::Source),
      JsonKey("executed_at", &V::ExecutedAt),
      JsonKey("profile_id", &V::ProfileID, kOmitIfEmpty),
      JsonKey("binding_set_id", &V::BindingSetID, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const PreviousContext& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const SequenceStatus*) {
  using V = SequenceStatus;
  return std::tuple{JsonKey("sequence_name", &V::SequenceName), JsonKey("step_index", &V::StepIndex)};
}

void WriteJson(JsonWriter& w, const SequenceStatus& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ResolveRequest*) {
  using V = ResolveRequest;
  return std::tuple{
      JsonKey("command_id", &V::CommandID, kOmitIfEmpty),
      JsonKey("protocol_version", &V::ProtocolVersion, kOmitIfEmpty),
      JsonKey("lookup_capability", &V::LookupCapability, kOmitIfEmpty),
      JsonKey("request_purpose", &V::RequestPurpose, kOmitIfEmpty),
      JsonKey("transcript", &V::Transcript),
      JsonKey("profile_id", &V::ProfileID),
      JsonKey("profile_name", &V::ProfileName, kOmitIfEmpty),
      JsonKey("session_start_time", &V::SessionStartTime, kOmitIfEmpty),
      JsonKey("wake_words", &V::WakeWords, kOmitIfEmpty),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("personality_id", &V::PersonalityID, kOmitIfEmpty),
      JsonKey("personality_prompt", &V::PersonalityPrompt, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("input_context_id", &V::InputContextID, kOmitIfEmpty),
      JsonKey("input_policy_id", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("output_policy_id", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("binding_set_id", &V::BindingSetID, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings, kOmitIfEmpty | kRawJson),
      JsonKey("resolution_facts", &V::ResolutionFacts, kOmitIfEmpty),
      JsonKey("active_window", &V::ActiveWindow, kOmitIfEmpty),
      JsonKey("action_history", &V::ActionHistory, kOmitIfEmpty),
      JsonKey("previous_context", &V::PreviousContext, kOmitIfEmpty),
      JsonKey("sequence_status", &V::SequenceStatus, kOmitIfEmpty),
      JsonKey("sequences_enabled", &V::SequencesEnabled, kOmitIfEmpty),
      JsonKey("allow_longer_responses", &V::AllowLongerResponses, kOmitIfEmpty),
      JsonKey("allow_unverified_actions", &V::AllowUnverifiedActions),
      JsonKey("address_me_as", &V::AddressMeAs, kOmitIfEmpty),
      JsonKey("dry_run", &V::DryRun, kOmitIfEmpty),
      JsonKey("tts_provider", &V::TTSProvider, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const ResolveRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ResolveClarification*) {
  using V = ResolveClarification;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("question", &V::Question),
      JsonKey("choices", &V::Choices, kOmitIfEmpty),
      JsonKey("expires_at", &V::ExpiresAt),
      JsonKey("round", &V::Round),
  };
}

void WriteJson(JsonWriter& w, const ResolveClarification& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ResolveClarification& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const LookupResult*) {
  using V = LookupResult;
  return std::tuple{
      JsonKey("answer", &V::Answer),
      JsonKey("confidence", &V::Confidence),
      JsonKey("sources", &V::Sources),
      JsonKey("retrieved_at", &V::RetrievedAt),
      JsonKey("source_time", &V::SourceTime, kOmitIfEmpty),
      JsonKey("expires_at", &V::ExpiresAt),
      JsonKey("cache", &V::Cache),
  };
}

void WriteJson(JsonWriter& w, const LookupResult& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, LookupResult& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const AIResponse*) {
  using V = AIResponse;
  return std::tuple{
      JsonKey("type", &V::Type),
      JsonKey("clarification", &V::Clarification, kOmitIfEmpty),
      JsonKey("ambiguous", &V::Ambiguous, kOmitIfEmpty),
      JsonKey("scope", &V::Scope, kOmitIfEmpty),
      JsonKey("action_id", &V::ActionID, kOmitIfEmpty),
      JsonKey("arguments", &V::Arguments, kOmitIfEmpty | kRawJson),
      JsonKey("confirmation_required", &V::ConfirmationRequired, kOmitIfEmpty),
      JsonKey("confirmation_summary", &V::ConfirmationSummary, kOmitIfEmpty),
      JsonKey("draft", &V::Draft, kOmitIfEmpty | kRawJson),
      JsonKey("refusal_reason", &V::RefusalReason, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence, kOmitIfEmpty),
      JsonKey("tts_text", &V::TTSText, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("commands", &V::Commands, kOmitIfEmpty | kRawJson),
      JsonKey("new_rule", &V::NewRule, kOmitIfEmpty),
      JsonKey("learning_allowed", &V::LearningAllowed, kOmitIfEmpty),
      JsonKey("inverse_rule", &V::InverseRule, kOmitIfEmpty),
      JsonKey("tts_variants", &V::TTSVariants, kOmitIfEmpty),
      JsonKey("tts_seed", &V::TTSSeed, kOmitIfEmpty),
      JsonKey("lookup", &V::Lookup, kOmitIfEmpty),
      JsonKey("request_id", &V::RequestID, kOmitIfEmpty),
      JsonKey("command_id", &V::CommandID, kOmitIfEmpty),
      JsonKey("resolution_lane", &V::ResolutionLane, kOmitIfEmpty),
      JsonKey("enrichment_token", &V::EnrichmentToken, kOmitIfEmpty),
      JsonKey("policy_snapshot", &V::PolicySnapshot, kOmitIfEmpty),
      JsonKey("producer_policy_id", &V::ProducerPolicyID, kOmitIfEmpty),
      JsonKey("previous_context_relevant", &V::PreviousContextRelevant, kOmitIfEmpty),
      JsonKey("previous_context_action_id", &V::PreviousContextActionID, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const AIResponse& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, AIResponse& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const ResolveLookupCapability*) {
  using V = ResolveLookupCapability;
  return std::tuple{
      JsonKey("version", &V::Version),
      JsonKey("revision", &V::Revision),
      JsonKey("enabled", &V::Enabled),
  };
}

void WriteJson(JsonWriter& w, const ResolveLookupCapability& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ResolveLookupCapability& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const ResolvePolicySnapshot*) {
  using V = ResolvePolicySnapshot;
  return std::tuple{
      JsonKey("version", &V::Version),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale),
      JsonKey("response_locale", &V::ResponseLocale),
      JsonKey("input_context_id", &V::InputContextID),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("producer_policy_ids", &V::ProducerPolicyIDs),
      JsonKey("output_producer_policy_ids", &V::OutputProducerPolicyIDs),
      JsonKey("refresh_after_ms", &V::RefreshAfterMs),
      JsonKey("lookup_capability", &V::LookupCapability, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const ResolvePolicySnapshot& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ResolvePolicySnapshot& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const ResolvePolicyRequest*) {
  using V = ResolvePolicyRequest;
  return std::tuple{
      JsonKey("game_id", &V::GameID),
      JsonKey("speech_locale", &V::SpeechLocale),
      JsonKey("response_locale", &V::ResponseLocale),
      JsonKey("input_context_id", &V::InputContextID),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings, kOmitIfEmpty | kRawJson),
      JsonKey("lookup_capability", &V::LookupCapability, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const ResolvePolicyRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const PromptAction*) {
  using V = PromptAction;
  return std::tuple{
      JsonKey("action_id", &V::ActionID),
      JsonKey("display_name", &V::DisplayName),
      JsonKey("description", &V::Description),
      JsonKey("arguments_schema", &V::ArgumentsSchema, kRawJson),
      JsonKey("confirmation_policy", &V::ConfirmationPolicy),
  };
}

void WriteJson(JsonWriter& w, const PromptAction& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const UnavailableAction*) {
  using V = UnavailableAction;
  return std::tuple{
      JsonKey("action_id", &V::ActionID),
      JsonKey("display_name", &V::DisplayName),
      JsonKey("unavailable_reason", &V::UnavailableReason),
  };
}

void WriteJson(JsonWriter& w, const UnavailableAction& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const SystemRequest*) {
  using V = SystemRequest;
  return std::tuple{
      JsonKey("transcript", &V::Transcript),
      JsonKey("source", &V::Source, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("available_actions", &V::AvailableActions, kOmitIfEmpty),
      JsonKey("unavailable_actions", &V::UnavailableActions, kOmitIfEmpty),
      JsonKey("runtime_context", &V::RuntimeContext, kOmitIfEmpty | kRawJson),
      JsonKey("reference_context", &V::ReferenceContext, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const SystemRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const TestRequest*) {
  using V = TestRequest;
  return std::tuple{
      JsonKey("action", &V::Action),
      JsonKey("input_type", &V::InputType, kOmitIfEmpty),
      JsonKey("personality_id", &V::PersonalityID, kOmitIfEmpty),
      JsonKey("personality_prompt", &V::PersonalityPrompt, kOmitIfEmpty),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("game_name", &V::GameName, kOmitIfEmpty),
      JsonKey("voice_id", &V::VoiceID, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("allow_longer_responses", &V::AllowLongerResponses, kOmitIfEmpty),
      JsonKey("tts_provider", &V::TTSProvider, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const TestRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const TTSGenerateRequest*) {
  using V = TTSGenerateRequest;
  return std::tuple{
      JsonKey("text", &V::Text),
      JsonKey("voice_id", &V::VoiceID),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings, kOmitIfEmpty | kRawJson),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("output_policy_id", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("preview", &V::Preview, kOmitIfEmpty),
      JsonKey("preview_token", &V::PreviewToken, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const TTSGenerateRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const TTSVariantsRequest*) {
  using V = TTSVariantsRequest;
  return std::tuple{
      JsonKey("phrase", &V::Phrase),
      JsonKey("game_id", &V::GameID),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings, kOmitIfEmpty | kRawJson),
      JsonKey("game_name", &V::GameName, kOmitIfEmpty),
      JsonKey("personality_id", &V::PersonalityID),
      JsonKey("personality_prompt", &V::PersonalityPrompt),
      JsonKey("personality_prompt_hash", &V::PersonalityPromptHash, kOmitIfEmpty),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("generic_text", &V::GenericText),
      JsonKey("response_context", &V::ResponseContext),
      JsonKey("existing_variants", &V::ExistingVariants),
      JsonKey("target_count", &V::TargetCount),
      JsonKey("tts_provider", &V::TTSProvider),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("allow_longer_responses", &V::AllowLongerResponses, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const TTSVariantsRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ResolveEnrichmentClientContext*) {
  using V = ResolveEnrichmentClientContext;
  return std::tuple{
      JsonKey("profile_id", &V::ProfileID),
      JsonKey("binding_hash", &V::BindingHash, kOmitIfEmpty),
      JsonKey("personality_prompt_hash", &V::PersonalityPromptHash, kOmitIfEmpty),
      JsonKey("input_context_id", &V::InputContextID),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("tts_provider", &V::TTSProvider, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const ResolveEnrichmentClientContext& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const ResolveEnrichmentRequest*) {
  using V = ResolveEnrichmentRequest;
  return std::tuple{
      JsonKey("request_id", &V::RequestID),
      JsonKey("enrichment_token", &V::EnrichmentToken),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("response_locale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("input_context_id", &V::InputContextID),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("client_context", &V::ClientContext),
  };
}

void WriteJson(JsonWriter& w, const ResolveEnrichmentRequest& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const CorrectionRequest*) {
  using V = CorrectionRequest;
  return std::tuple{
      JsonKey("phrase", &V::Phrase),
      JsonKey("speech_locale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("input_context_id", &V::InputContextID),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("wrong_action", &V::WrongAction),
      JsonKey("correct_action", &V::CorrectAction),
      JsonKey("profile_id", &V::ProfileID),
      JsonKey("game_id", &V::GameID, kOmitIfEmpty),
      JsonKey("game_content", &V::GameContent, kOmitIfEmpty),
      JsonKey("bindings", &V::Bindings, kOmitIfEmpty | kRawJson),
  };
}

void WriteJson(JsonWriter& w, const CorrectionRequest& v) { WriteJsonRecord(w, v); }

// --- readers ---------------------------------------------------------------------------

// Hand-written: anything but true reads as false, and false is empty.
void WriteJson(JsonWriter& w, const LearningPermission& v) { w.Bool(v.value); }
bool JsonIsEmpty(const LearningPermission& v) { return !v.value; }

base::Error ReadJson(const nlohmann::json& j, LearningPermission& v) {
  v.value = j.is_boolean() && j.get<bool>();
  return {};
}

constexpr auto JsonFieldsOf(const ClarificationChoice*) {
  using V = ClarificationChoice;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("label", &V::Label),
  };
}

void WriteJson(JsonWriter& w, const ClarificationChoice& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ClarificationChoice& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const TestResponse*) {
  using V = TestResponse;
  return std::tuple{
      JsonKey("tts_text", &V::TTSText),
      JsonKey("request_id", &V::RequestID),
      JsonKey("preview_token", &V::PreviewToken),
  };
}

base::Error ReadJson(const nlohmann::json& j, TestResponse& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const TTSAudioResponse*) {
  using V = TTSAudioResponse;
  return std::tuple{
      JsonKey("audio", &V::Audio),
      JsonKey("mime_type", &V::MimeType),
      JsonKey("sample_rate", &V::SampleRate),
      JsonKey("request_id", &V::RequestID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
  };
}

base::Error ReadJson(const nlohmann::json& j, TTSAudioResponse& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const TTSVariantsResponse*) {
  using V = TTSVariantsResponse;
  return std::tuple{
      JsonKey("variants", &V::Variants),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("producer_policy_id", &V::ProducerPolicyID),
      JsonKey("request_id", &V::RequestID),
  };
}

base::Error ReadJson(const nlohmann::json& j, TTSVariantsResponse& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const ResolveEnrichmentResponse*) {
  using V = ResolveEnrichmentResponse;
  return std::tuple{
      JsonKey("status", &V::Status),
      JsonKey("reason", &V::Reason),
      JsonKey("request_id", &V::RequestID),
      JsonKey("new_rule", &V::NewRule),
      JsonKey("learning_allowed", &V::LearningAllowed),
      JsonKey("inverse_rule", &V::InverseRule),
      JsonKey("tts_seed", &V::TTSSeed),
      JsonKey("input_policy_id", &V::InputPolicyID),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("producer_policy_id", &V::ProducerPolicyID),
      JsonKey("cache_stored", &V::CacheStored),
  };
}

base::Error ReadJson(const nlohmann::json& j, ResolveEnrichmentResponse& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const AssetManifest*) {
  using V = AssetManifest;
  return std::tuple{
      JsonKey("manifestVersion", &V::ManifestVersion),
      JsonKey("generatedAt", &V::GeneratedAt),
      JsonKey("urlExpiresInSeconds", &V::URLExpiresInSeconds),
      JsonKey("assets", &V::Assets),
  };
}

base::Error ReadJson(const nlohmann::json& j, AssetManifest& v) { return engine::ReadJsonTable(j, v, kReader); }

constexpr auto JsonFieldsOf(const SingleActionCommand*) {
  using V = SingleActionCommand;
  return std::tuple{
      JsonKey("action_id", &V::ActionID),
      JsonKey("confidence", &V::Confidence),
      JsonKey("duration_ms", &V::DurationMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, SingleActionCommand& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const CompositeActionCommand*) {
  using V = CompositeActionCommand;
  return std::tuple{
      JsonKey("actions", &V::Actions),
      JsonKey("confidence", &V::Confidence),
      JsonKey("inter_action_delay_ms", &V::InterActionDelayMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, CompositeActionCommand& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const MultiActionCommand*) {
  using V = MultiActionCommand;
  return std::tuple{
      JsonKey("sequence", &V::Sequence),
      JsonKey("sequence_name", &V::SequenceName),
      JsonKey("save_sequence", &V::SaveSequence),
  };
}

base::Error ReadJson(const nlohmann::json& j, MultiActionCommand& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const DynamicActionCommand*) {
  using V = DynamicActionCommand;
  return std::tuple{
      JsonKey("keys", &V::Keys),
      JsonKey("description", &V::Description),
      JsonKey("confidence", &V::Confidence),
  };
}

base::Error ReadJson(const nlohmann::json& j, DynamicActionCommand& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

constexpr auto JsonFieldsOf(const UnverifiedActionCommand*) {
  using V = UnverifiedActionCommand;
  return std::tuple{
      JsonKey("key", &V::Key),
      JsonKey("description", &V::Description),
      JsonKey("reasoning", &V::Reasoning),
      JsonKey("confidence", &V::Confidence),
  };
}

base::Error ReadJson(const nlohmann::json& j, UnverifiedActionCommand& v) { return engine::ReadJsonTableMembers(j, v, kReader); }

}  // namespace ombrel::gateway
