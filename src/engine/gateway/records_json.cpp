#include "engine/gateway/records_json.h"

#include "base/json_encoder.h"
#include "base/json_record.h"
#include "engine/gateway/json_fields.h"

namespace ombrel::gateway {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitEmpty;
using base::kOmitIfEmpty;
using base::kRawJson;

void WriteBindings(JsonWriter& w, const JsonValueMap& bindings) {
  if (bindings.empty()) return;
  w.Key("bindings").BeginObject();
  for (const auto& [id, value] : bindings) w.RawField(id, value.empty() ? "null" : value);
  w.EndObject();
}

void WriteContent(JsonWriter& w, const std::optional<ResolveContent>& content) {
  if (!content) return;
  w.Key("game_content");
  WriteJson(w, *content);
}

template <typename T>
void WriteOptional(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  w.Key(key);
  WriteJson(w, *v);
}

void WriteVariableCache(JsonWriter& w, const VariableCache& v) {
  w.BeginObject()
      .StringField("cache_key", v.CacheKey)
      .StringField("template", v.Template)
      .IntField("template_version", v.TemplateVersion);
  w.Key("variables").BeginObject();
  if (v.Duration) {
    w.ObjectField("duration", [&](JsonWriter& w) {
      w.StringField("raw", v.Duration->Raw)
          .Float64Field("value", v.Duration->Value)
          .StringField("unit", v.Duration->Unit)
          .IntField("normalised_value_ms", v.Duration->NormalisedValueMs);
    });
  }
  w.EndObject();
  w.Key("variable_schema").BeginObject();
  if (v.DurationSchema) {
    const auto& s = *v.DurationSchema;
    w.ObjectField("duration", [&](JsonWriter& w) {
      w.StringField("type", s.Type)
          .StringField("kind", s.Kind)
          .StringField("target", s.Target)
          .StringArrayField("input_units", s.InputUnits)
          .IntField("min_ms", s.MinMs)
          .IntField("max_ms", s.MaxMs);
    });
  }
  w.EndObject().EndObject();
}

constexpr auto JsonFieldsOf(const VariableDuration*) {
  using V = VariableDuration;
  return std::tuple{
      JsonKey("raw", &V::Raw),
      JsonKey("value", &V::Value),
      JsonKey("unit", &V::Unit),
      JsonKey("normalised_value_ms", &V::NormalisedValueMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, VariableDuration& v) { return json::ReadJsonFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, VariableDurationSchema& v) { return json::ReadJsonFields(j, v); }

base::Error ReadJson(const nlohmann::json& j, VariableCache& v) {
  TRY(json::Field(j, "cache_key", v.CacheKey));
  TRY(json::Field(j, "template", v.Template));
  TRY(json::Field(j, "template_version", v.TemplateVersion));
  if (const auto* vars = json::Member(j, "variables")) TRY(json::Field(*vars, "duration", v.Duration));
  if (const auto* schema = json::Member(j, "variable_schema"))
    TRY(json::Field(*schema, "duration", v.DurationSchema));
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

base::Error ReadJson(const nlohmann::json& j, LookupSource& v) { return json::ReadJsonFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, SequenceStep& v) { return json::ReadJsonFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, AssetManifestFile& v) { return json::ReadJsonFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, AssetManifestRecipe& v) { return json::ReadJsonFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, AssetManifestAsset& v) { return json::ReadJsonFields(j, v); }

base::Error json::RawField(const nlohmann::json& j, std::string_view key, std::string& out) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return {};
  out = v->dump();
  return {};
}

// --- writers ---------------------------------------------------------------------------

constexpr auto JsonFieldsOf(const CompositeDefinition*) {
  using V = CompositeDefinition;
  return std::tuple{
      JsonKey("actions", &V::Actions),
      JsonKey("inter_action_delay_ms", &V::InterActionDelayMs, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const CompositeDefinition& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, CompositeDefinition& v) { return json::ReadJsonFields(j, v); }

void WriteJson(JsonWriter& w, const NewRule& v) {
  w.BeginObject()
      .StringField("phrase", v.Phrase)
      .StringField("action_id", v.ActionID)
      .StringField("action_type", v.ActionType);
  WriteOptional(w, "composite", v.Composite);
  w.Float64Field("confidence", v.Confidence)
      .IntField("duration_ms", v.DurationMs, kOmitEmpty)
      .StringArrayField("similar_phrases", v.SimilarPhrases, kOmitEmpty)
      .StringArrayField("keywords", v.Keywords, kOmitEmpty)
      .IntField("max_gap", v.MaxGap, kOmitEmpty)
      .BoolField("strict_order", v.StrictOrder, kOmitEmpty)
      .StringField("before_action_id", v.BeforeActionID, kOmitEmpty)
      .StringField("before_phrase", v.BeforePhrase, kOmitEmpty)
      .StringField("before_source", v.BeforeSource, kOmitEmpty)
      .BoolField("contextual", v.Contextual, kOmitEmpty)
      .StringField("tts_text", v.TTSText, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .StringField("input_policy_id", v.InputPolicyID, kOmitEmpty)
      .StringField("output_policy_id", v.OutputPolicyID, kOmitEmpty)
      .StringField("producer_policy_id", v.ProducerPolicyID, kOmitEmpty)
      .StringField("generic_text", v.GenericText, kOmitEmpty);
  if (v.VariableCache) {
    w.Key("variable_cache");
    WriteVariableCache(w, *v.VariableCache);
  }
  w.EndObject();
}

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
base::Error ReadJson(const nlohmann::json& j, TTSResponseContext& v) { return json::ReadJsonFields(j, v); }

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
base::Error ReadJson(const nlohmann::json& j, TTSSeed& v) { return json::ReadJsonFields(j, v); }

void WriteJson(JsonWriter& w, const ResolutionFacts& v) {
  w.BeginObject().IntField("version", v.Version).StringField("locale", v.Locale);
  w.Key("actions").BeginObject();
  for (const auto& [id, f] : v.Actions) {
    w.ObjectField(id, [&](JsonWriter& w) {
      w.BoolField("confirmation_required", f.ConfirmationRequired)
          .BoolField("binding_available", f.BindingAvailable)
          .BoolField("execution_eligible", f.ExecutionEligible);
    });
  }
  w.EndObject().EndObject();
}

void WriteJson(JsonWriter& w, const ResolveRequest& v) {
  w.BeginObject()
      .StringField("command_id", v.CommandID, kOmitEmpty)
      .IntField("protocol_version", v.ProtocolVersion, kOmitEmpty)
      .IntField("lookup_capability", v.LookupCapability, kOmitEmpty)
      .StringField("request_purpose", v.RequestPurpose, kOmitEmpty)
      .StringField("transcript", v.Transcript)
      .StringField("profile_id", v.ProfileID)
      .StringField("profile_name", v.ProfileName, kOmitEmpty)
      .StringField("session_start_time", v.SessionStartTime, kOmitEmpty)
      .StringArrayField("wake_words", v.WakeWords, kOmitEmpty)
      .StringField("game_id", v.GameID, kOmitEmpty);
  WriteContent(w, v.GameContent);
  w.StringField("personality_id", v.PersonalityID, kOmitEmpty)
      .StringField("personality_prompt", v.PersonalityPrompt, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .StringField("input_context_id", v.InputContextID, kOmitEmpty)
      .StringField("input_policy_id", v.InputPolicyID, kOmitEmpty)
      .StringField("output_policy_id", v.OutputPolicyID, kOmitEmpty)
      .StringField("binding_set_id", v.BindingSetID, kOmitEmpty);
  WriteBindings(w, v.Bindings);
  WriteOptional(w, "resolution_facts", v.ResolutionFacts);
  w.StringField("active_window", v.ActiveWindow, kOmitEmpty)
      .ArrayField(
          "action_history", v.ActionHistory,
          [](JsonWriter& w, const HistoryEntry& h) {
            w.BeginObject()
                .StringField("phrase", h.Phrase)
                .StringField("action", h.Action)
                .StringField("source", h.Source)
                .EndObject();
          },
          kOmitEmpty);
  if (v.PreviousContext) {
    const auto& p = *v.PreviousContext;
    w.ObjectField("previous_context", [&](JsonWriter& w) {
      w.StringField("action_id", p.ActionID)
          .StringField("phrase", p.Phrase)
          .StringField("source", p.Source)
          .StringField("executed_at", p.ExecutedAt)
          .StringField("profile_id", p.ProfileID, kOmitEmpty)
          .StringField("binding_set_id", p.BindingSetID, kOmitEmpty);
    });
  }
  if (v.SequenceStatus) {
    w.ObjectField("sequence_status", [&](JsonWriter& w) {
      w.StringField("sequence_name", v.SequenceStatus->SequenceName)
          .IntField("step_index", v.SequenceStatus->StepIndex);
    });
  }
  if (v.SequencesEnabled) w.BoolField("sequences_enabled", *v.SequencesEnabled);
  w.BoolField("allow_longer_responses", v.AllowLongerResponses, kOmitEmpty)
      .BoolField("allow_unverified_actions", v.AllowUnverifiedActions)
      .StringField("address_me_as", v.AddressMeAs, kOmitEmpty)
      .BoolField("dry_run", v.DryRun, kOmitEmpty)
      .StringField("tts_provider", v.TTSProvider, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const ResolveClarification& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("question", v.Question)
      .ArrayField(
          "choices", v.Choices,
          [](JsonWriter& w, const ClarificationChoice& c) {
            w.BeginObject().StringField("id", c.ID).StringField("label", c.Label).EndObject();
          },
          kOmitEmpty)
      .StringField("expires_at", v.ExpiresAt)
      .IntField("round", v.Round)
      .EndObject();
}

void WriteJson(JsonWriter& w, const LookupResult& v) {
  w.BeginObject()
      .StringField("answer", v.Answer)
      .Float64Field("confidence", v.Confidence)
      .ArrayField("sources", v.Sources,
                  [](JsonWriter& w, const LookupSource& s) {
                    w.BeginObject()
                        .StringField("title", s.Title)
                        .StringField("url", s.URL)
                        .StringField("domain", s.Domain)
                        .EndObject();
                  })
      .StringField("retrieved_at", v.RetrievedAt)
      .StringField("source_time", v.SourceTime, kOmitEmpty)
      .StringField("expires_at", v.ExpiresAt)
      .StringField("cache", v.Cache)
      .EndObject();
}

void WriteJson(JsonWriter& w, const AIResponse& v) {
  w.BeginObject().StringField("type", v.Type);
  WriteOptional(w, "clarification", v.Clarification);
  w.BoolField("ambiguous", v.Ambiguous, kOmitEmpty)
      .StringField("scope", v.Scope, kOmitEmpty)
      .StringField("action_id", v.ActionID, kOmitEmpty)
      .RawField("arguments", v.Arguments, kOmitEmpty)
      .BoolField("confirmation_required", v.ConfirmationRequired, kOmitEmpty)
      .StringField("confirmation_summary", v.ConfirmationSummary, kOmitEmpty)
      .RawField("draft", v.Draft, kOmitEmpty)
      .StringField("refusal_reason", v.RefusalReason, kOmitEmpty)
      .Float64Field("confidence", v.Confidence, kOmitEmpty)
      .StringField("tts_text", v.TTSText, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .RawField("commands", v.Commands, kOmitEmpty);
  WriteOptional(w, "new_rule", v.NewRule);
  w.BoolField("learning_allowed", v.LearningAllowed.value, kOmitEmpty);
  WriteOptional(w, "inverse_rule", v.InverseRule);
  w.StringArrayField("tts_variants", v.TTSVariants, kOmitEmpty);
  WriteOptional(w, "tts_seed", v.TTSSeed);
  WriteOptional(w, "lookup", v.Lookup);
  w.StringField("request_id", v.RequestID, kOmitEmpty)
      .StringField("command_id", v.CommandID, kOmitEmpty)
      .StringField("resolution_lane", v.ResolutionLane, kOmitEmpty)
      .StringField("enrichment_token", v.EnrichmentToken, kOmitEmpty);
  WriteOptional(w, "policy_snapshot", v.PolicySnapshot);
  w.StringField("producer_policy_id", v.ProducerPolicyID, kOmitEmpty)
      .BoolField("previous_context_relevant", v.PreviousContextRelevant, kOmitEmpty)
      .StringField("previous_context_action_id", v.PreviousContextActionID, kOmitEmpty)
      .EndObject();
}

constexpr auto JsonFieldsOf(const ResolveLookupCapability*) {
  using V = ResolveLookupCapability;
  return std::tuple{
      JsonKey("version", &V::Version),
      JsonKey("revision", &V::Revision),
      JsonKey("enabled", &V::Enabled),
  };
}

void WriteJson(JsonWriter& w, const ResolveLookupCapability& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, ResolveLookupCapability& v) { return json::ReadJsonFields(j, v); }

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
base::Error ReadJson(const nlohmann::json& j, ResolvePolicySnapshot& v) { return json::ReadJsonObjectFields(j, v); }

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

void WriteJson(JsonWriter& w, const SystemRequest& v) {
  w.BeginObject()
      .StringField("transcript", v.Transcript)
      .StringField("source", v.Source, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .ArrayField(
          "available_actions", v.AvailableActions,
          [](JsonWriter& w, const PromptAction& a) {
            w.BeginObject()
                .StringField("action_id", a.ActionID)
                .StringField("display_name", a.DisplayName)
                .StringField("description", a.Description)
                .RawField("arguments_schema", a.ArgumentsSchema.empty() ? "null" : a.ArgumentsSchema)
                .StringField("confirmation_policy", a.ConfirmationPolicy)
                .EndObject();
          },
          kOmitEmpty)
      .ArrayField(
          "unavailable_actions", v.UnavailableActions,
          [](JsonWriter& w, const UnavailableAction& a) {
            w.BeginObject()
                .StringField("action_id", a.ActionID)
                .StringField("display_name", a.DisplayName)
                .StringField("unavailable_reason", a.UnavailableReason)
                .EndObject();
          },
          kOmitEmpty)
      .RawField("runtime_context", v.RuntimeContext, kOmitEmpty);
  if (!v.ReferenceContext.empty()) {
    w.Key("reference_context").BeginObject();
    for (const auto& [k, val] : v.ReferenceContext) w.StringField(k, val);
    w.EndObject();
  }
  w.EndObject();
}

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

void WriteJson(JsonWriter& w, const ResolveEnrichmentRequest& v) {
  w.BeginObject()
      .StringField("request_id", v.RequestID)
      .StringField("enrichment_token", v.EnrichmentToken)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .StringField("input_context_id", v.InputContextID)
      .StringField("input_policy_id", v.InputPolicyID)
      .StringField("output_policy_id", v.OutputPolicyID);
  WriteContent(w, v.GameContent);
  const auto& c = v.ClientContext;
  w.ObjectField("client_context", [&](JsonWriter& w) {
     w.StringField("profile_id", c.ProfileID)
         .StringField("binding_hash", c.BindingHash, kOmitEmpty)
         .StringField("personality_prompt_hash", c.PersonalityPromptHash, kOmitEmpty)
         .StringField("input_context_id", c.InputContextID)
         .StringField("input_policy_id", c.InputPolicyID)
         .StringField("output_policy_id", c.OutputPolicyID)
         .StringField("tts_provider", c.TTSProvider, kOmitEmpty);
   }).EndObject();
}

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

base::Error ReadJson(const nlohmann::json& j, LearningPermission& v) {
  v.value = j.is_boolean() && j.get<bool>();
  return {};
}

base::Error ReadJson(const nlohmann::json& j, NewRule& v) {
  TRY(json::Field(j, "phrase", v.Phrase));
  TRY(json::Field(j, "action_id", v.ActionID));
  TRY(json::Field(j, "action_type", v.ActionType));
  TRY(json::Field(j, "composite", v.Composite));
  TRY(json::Field(j, "confidence", v.Confidence));
  TRY(json::Field(j, "duration_ms", v.DurationMs));
  TRY(json::Field(j, "similar_phrases", v.SimilarPhrases));
  TRY(json::Field(j, "keywords", v.Keywords));
  TRY(json::Field(j, "max_gap", v.MaxGap));
  TRY(json::Field(j, "strict_order", v.StrictOrder));
  TRY(json::Field(j, "before_action_id", v.BeforeActionID));
  TRY(json::Field(j, "before_phrase", v.BeforePhrase));
  TRY(json::Field(j, "before_source", v.BeforeSource));
  TRY(json::Field(j, "contextual", v.Contextual));
  TRY(json::Field(j, "tts_text", v.TTSText));
  TRY(json::Field(j, "speech_locale", v.SpeechLocale));
  TRY(json::Field(j, "response_locale", v.ResponseLocale));
  TRY(json::Field(j, "input_policy_id", v.InputPolicyID));
  TRY(json::Field(j, "output_policy_id", v.OutputPolicyID));
  TRY(json::Field(j, "producer_policy_id", v.ProducerPolicyID));
  TRY(json::Field(j, "generic_text", v.GenericText));
  return json::Field(j, "variable_cache", v.VariableCache);
}

constexpr auto JsonFieldsOf(const ClarificationChoice*) {
  using V = ClarificationChoice;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("label", &V::Label),
  };
}

base::Error ReadJson(const nlohmann::json& j, ClarificationChoice& v) { return json::ReadJsonFields(j, v); }

base::Error ReadJson(const nlohmann::json& j, ResolveClarification& v) {
  TRY(json::Field(j, "id", v.ID));
  TRY(json::Field(j, "question", v.Question));
  TRY(json::Field(j, "choices", v.Choices));
  TRY(json::Field(j, "expires_at", v.ExpiresAt));
  return json::Field(j, "round", v.Round);
}

base::Error ReadJson(const nlohmann::json& j, LookupResult& v) {
  TRY(json::Field(j, "answer", v.Answer));
  TRY(json::Field(j, "confidence", v.Confidence));
  TRY(json::Field(j, "sources", v.Sources));
  TRY(json::Field(j, "retrieved_at", v.RetrievedAt));
  TRY(json::Field(j, "source_time", v.SourceTime));
  TRY(json::Field(j, "expires_at", v.ExpiresAt));
  return json::Field(j, "cache", v.Cache);
}

base::Error ReadJson(const nlohmann::json& j, AIResponse& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "clarification", v.Clarification));
  TRY(json::Field(j, "ambiguous", v.Ambiguous));
  TRY(json::Field(j, "scope", v.Scope));
  TRY(json::Field(j, "action_id", v.ActionID));
  TRY(json::RawField(j, "arguments", v.Arguments));
  TRY(json::Field(j, "confirmation_required", v.ConfirmationRequired));
  TRY(json::Field(j, "confirmation_summary", v.ConfirmationSummary));
  TRY(json::RawField(j, "draft", v.Draft));
  TRY(json::Field(j, "refusal_reason", v.RefusalReason));
  TRY(json::Field(j, "confidence", v.Confidence));
  TRY(json::Field(j, "tts_text", v.TTSText));
  TRY(json::Field(j, "speech_locale", v.SpeechLocale));
  TRY(json::Field(j, "response_locale", v.ResponseLocale));
  TRY(json::RawField(j, "commands", v.Commands));
  TRY(json::Field(j, "new_rule", v.NewRule));
  if (const auto* la = json::Member(j, "learning_allowed")) TRY(ReadJson(*la, v.LearningAllowed));
  TRY(json::Field(j, "inverse_rule", v.InverseRule));
  TRY(json::Field(j, "tts_variants", v.TTSVariants));
  TRY(json::Field(j, "tts_seed", v.TTSSeed));
  TRY(json::Field(j, "lookup", v.Lookup));
  TRY(json::Field(j, "request_id", v.RequestID));
  TRY(json::Field(j, "command_id", v.CommandID));
  TRY(json::Field(j, "resolution_lane", v.ResolutionLane));
  TRY(json::Field(j, "enrichment_token", v.EnrichmentToken));
  TRY(json::Field(j, "policy_snapshot", v.PolicySnapshot));
  TRY(json::Field(j, "producer_policy_id", v.ProducerPolicyID));
  TRY(json::Field(j, "previous_context_relevant", v.PreviousContextRelevant));
  return json::Field(j, "previous_context_action_id", v.PreviousContextActionID);
}

constexpr auto JsonFieldsOf(const TestResponse*) {
  using V = TestResponse;
  return std::tuple{
      JsonKey("tts_text", &V::TTSText),
      JsonKey("request_id", &V::RequestID),
      JsonKey("preview_token", &V::PreviewToken),
  };
}

base::Error ReadJson(const nlohmann::json& j, TestResponse& v) { return json::ReadJsonObjectFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, TTSAudioResponse& v) { return json::ReadJsonObjectFields(j, v); }

constexpr auto JsonFieldsOf(const TTSVariantsResponse*) {
  using V = TTSVariantsResponse;
  return std::tuple{
      JsonKey("variants", &V::Variants),
      JsonKey("output_policy_id", &V::OutputPolicyID),
      JsonKey("producer_policy_id", &V::ProducerPolicyID),
      JsonKey("request_id", &V::RequestID),
  };
}

base::Error ReadJson(const nlohmann::json& j, TTSVariantsResponse& v) { return json::ReadJsonObjectFields(j, v); }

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

base::Error ReadJson(const nlohmann::json& j, ResolveEnrichmentResponse& v) { return json::ReadJsonObjectFields(j, v); }

constexpr auto JsonFieldsOf(const AssetManifest*) {
  using V = AssetManifest;
  return std::tuple{
      JsonKey("manifestVersion", &V::ManifestVersion),
      JsonKey("generatedAt", &V::GeneratedAt),
      JsonKey("urlExpiresInSeconds", &V::URLExpiresInSeconds),
      JsonKey("assets", &V::Assets),
  };
}

base::Error ReadJson(const nlohmann::json& j, AssetManifest& v) { return json::ReadJsonObjectFields(j, v); }

constexpr auto JsonFieldsOf(const SingleActionCommand*) {
  using V = SingleActionCommand;
  return std::tuple{
      JsonKey("action_id", &V::ActionID),
      JsonKey("confidence", &V::Confidence),
      JsonKey("duration_ms", &V::DurationMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, SingleActionCommand& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const CompositeActionCommand*) {
  using V = CompositeActionCommand;
  return std::tuple{
      JsonKey("actions", &V::Actions),
      JsonKey("confidence", &V::Confidence),
      JsonKey("inter_action_delay_ms", &V::InterActionDelayMs),
  };
}

base::Error ReadJson(const nlohmann::json& j, CompositeActionCommand& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const MultiActionCommand*) {
  using V = MultiActionCommand;
  return std::tuple{
      JsonKey("sequence", &V::Sequence),
      JsonKey("sequence_name", &V::SequenceName),
      JsonKey("save_sequence", &V::SaveSequence),
  };
}

base::Error ReadJson(const nlohmann::json& j, MultiActionCommand& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const DynamicActionCommand*) {
  using V = DynamicActionCommand;
  return std::tuple{
      JsonKey("keys", &V::Keys),
      JsonKey("description", &V::Description),
      JsonKey("confidence", &V::Confidence),
  };
}

base::Error ReadJson(const nlohmann::json& j, DynamicActionCommand& v) { return json::ReadJsonFields(j, v); }

constexpr auto JsonFieldsOf(const UnverifiedActionCommand*) {
  using V = UnverifiedActionCommand;
  return std::tuple{
      JsonKey("key", &V::Key),
      JsonKey("description", &V::Description),
      JsonKey("reasoning", &V::Reasoning),
      JsonKey("confidence", &V::Confidence),
  };
}

base::Error ReadJson(const nlohmann::json& j, UnverifiedActionCommand& v) { return json::ReadJsonFields(j, v); }

}  // namespace ombrel::gateway
