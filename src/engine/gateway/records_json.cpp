#include "engine/gateway/records_json.h"

#include "base/json_encoder.h"
#include "engine/gateway/json_fields.h"

namespace ombrel::gateway {

using base::JsonWriter;
using base::kOmitEmpty;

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

base::Error ReadJson(const nlohmann::json& j, VariableDuration& v) {
  TRY(json::Field(j, "raw", v.Raw));
  TRY(json::Field(j, "value", v.Value));
  TRY(json::Field(j, "unit", v.Unit));
  return json::Field(j, "normalised_value_ms", v.NormalisedValueMs);
}

base::Error ReadJson(const nlohmann::json& j, VariableDurationSchema& v) {
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "kind", v.Kind));
  TRY(json::Field(j, "target", v.Target));
  TRY(json::Field(j, "input_units", v.InputUnits));
  TRY(json::Field(j, "min_ms", v.MinMs));
  return json::Field(j, "max_ms", v.MaxMs);
}

base::Error ReadJson(const nlohmann::json& j, VariableCache& v) {
  TRY(json::Field(j, "cache_key", v.CacheKey));
  TRY(json::Field(j, "template", v.Template));
  TRY(json::Field(j, "template_version", v.TemplateVersion));
  if (const auto* vars = json::Member(j, "variables")) TRY(json::Field(*vars, "duration", v.Duration));
  if (const auto* schema = json::Member(j, "variable_schema"))
    TRY(json::Field(*schema, "duration", v.DurationSchema));
  return {};
}

base::Error ReadJson(const nlohmann::json& j, LookupSource& v) {
  TRY(json::Field(j, "title", v.Title));
  TRY(json::Field(j, "url", v.URL));
  return json::Field(j, "domain", v.Domain);
}

base::Error ReadJson(const nlohmann::json& j, SequenceStep& v) {
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "command_name", v.CommandName));
  TRY(json::Field(j, "keys", v.Keys));
  TRY(json::Field(j, "duration_ms", v.DurationMs));
  TRY(json::Field(j, "value", v.Value));
  TRY(json::Field(j, "smoothing", v.Smoothing));
  TRY(json::Field(j, "text", v.Text));
  return json::Field(j, "tts", v.TTS);
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestFile& v) {
  TRY(json::Field(j, "key", v.Key));
  TRY(json::Field(j, "url", v.URL));
  TRY(json::Field(j, "sha256", v.SHA256));
  TRY(json::Field(j, "size", v.Size));
  return json::Field(j, "targetPath", v.TargetPath);
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestRecipe& v) {
  TRY(json::Field(j, "type", v.Type));
  TRY(json::Field(j, "installDir", v.InstallDir));
  TRY(json::Field(j, "archiveRoot", v.ArchiveRoot));
  TRY(json::Field(j, "sharedFrom", v.SharedFrom));
  return json::Field(j, "sharedPaths", v.SharedPaths);
}

base::Error ReadJson(const nlohmann::json& j, AssetManifestAsset& v) {
  TRY(json::Field(j, "id", v.ID));
  TRY(json::Field(j, "kind", v.Kind));
  TRY(json::Field(j, "label", v.Label));
  TRY(json::Field(j, "revision", v.Revision));
  TRY(json::Field(j, "files", v.Files));
  return json::Field(j, "recipe", v.Recipe);
}

base::Error json::RawField(const nlohmann::json& j, std::string_view key, std::string& out) {
  const nlohmann::json* v = Member(j, key);
  if (!v) return {};
  out = v->dump();
  return {};
}

// --- writers ---------------------------------------------------------------------------

void WriteJson(JsonWriter& w, const CompositeDefinition& v) {
  w.BeginObject().StringArrayField("actions", v.Actions);
  if (v.InterActionDelayMs) w.IntField("inter_action_delay_ms", *v.InterActionDelayMs);
  w.EndObject();
}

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

void WriteJson(JsonWriter& w, const TTSResponseContext& v) {
  w.BeginObject()
      .StringField("action_summary", v.ActionSummary)
      .StringField("game_name", v.GameName, kOmitEmpty)
      .StringField("command_category", v.CommandCategory, kOmitEmpty)
      .BoolField("is_multi", v.IsMulti, kOmitEmpty)
      .BoolField("urgent", v.Urgent, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const TTSSeed& v) {
  w.BeginObject().StringField("phrase", v.Phrase).StringField("generic_text", v.GenericText);
  w.Key("response_context");
  WriteJson(w, v.ResponseContext);
  w.StringField("input_policy_id", v.InputPolicyID, kOmitEmpty)
      .StringField("output_policy_id", v.OutputPolicyID, kOmitEmpty)
      .StringField("producer_policy_id", v.ProducerPolicyID, kOmitEmpty)
      .EndObject();
}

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

void WriteJson(JsonWriter& w, const ResolveLookupCapability& v) {
  w.BeginObject()
      .IntField("version", v.Version)
      .StringField("revision", v.Revision)
      .BoolField("enabled", v.Enabled)
      .EndObject();
}

void WriteJson(JsonWriter& w, const ResolvePolicySnapshot& v) {
  w.BeginObject()
      .IntField("version", v.Version)
      .StringField("game_id", v.GameID, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale)
      .StringField("response_locale", v.ResponseLocale)
      .StringField("input_context_id", v.InputContextID)
      .StringField("input_policy_id", v.InputPolicyID)
      .StringField("output_policy_id", v.OutputPolicyID)
      .StringArrayField("producer_policy_ids", v.ProducerPolicyIDs)
      .StringArrayField("output_producer_policy_ids", v.OutputProducerPolicyIDs)
      .IntField("refresh_after_ms", v.RefreshAfterMs);
  WriteOptional(w, "lookup_capability", v.LookupCapability);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ResolvePolicyRequest& v) {
  w.BeginObject()
      .StringField("game_id", v.GameID)
      .StringField("speech_locale", v.SpeechLocale)
      .StringField("response_locale", v.ResponseLocale)
      .StringField("input_context_id", v.InputContextID);
  WriteContent(w, v.GameContent);
  WriteBindings(w, v.Bindings);
  w.IntField("lookup_capability", v.LookupCapability, kOmitEmpty).EndObject();
}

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

void WriteJson(JsonWriter& w, const TestRequest& v) {
  w.BeginObject()
      .StringField("action", v.Action)
      .StringField("input_type", v.InputType, kOmitEmpty)
      .StringField("personality_id", v.PersonalityID, kOmitEmpty)
      .StringField("personality_prompt", v.PersonalityPrompt, kOmitEmpty)
      .StringField("game_id", v.GameID, kOmitEmpty)
      .StringField("game_name", v.GameName, kOmitEmpty)
      .StringField("voice_id", v.VoiceID, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .BoolField("allow_longer_responses", v.AllowLongerResponses, kOmitEmpty)
      .StringField("tts_provider", v.TTSProvider, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const TTSGenerateRequest& v) {
  w.BeginObject()
      .StringField("text", v.Text)
      .StringField("voice_id", v.VoiceID)
      .StringField("game_id", v.GameID, kOmitEmpty);
  WriteContent(w, v.GameContent);
  WriteBindings(w, v.Bindings);
  w.StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .StringField("output_policy_id", v.OutputPolicyID, kOmitEmpty)
      .BoolField("preview", v.Preview, kOmitEmpty)
      .StringField("preview_token", v.PreviewToken, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const TTSVariantsRequest& v) {
  w.BeginObject().StringField("phrase", v.Phrase).StringField("game_id", v.GameID);
  WriteContent(w, v.GameContent);
  WriteBindings(w, v.Bindings);
  w.StringField("game_name", v.GameName, kOmitEmpty)
      .StringField("personality_id", v.PersonalityID)
      .StringField("personality_prompt", v.PersonalityPrompt)
      .StringField("personality_prompt_hash", v.PersonalityPromptHash, kOmitEmpty)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("response_locale", v.ResponseLocale, kOmitEmpty)
      .StringField("generic_text", v.GenericText);
  w.Key("response_context");
  WriteJson(w, v.ResponseContext);
  w.StringArrayField("existing_variants", v.ExistingVariants)
      .IntField("target_count", v.TargetCount)
      .StringField("tts_provider", v.TTSProvider)
      .StringField("output_policy_id", v.OutputPolicyID)
      .BoolField("allow_longer_responses", v.AllowLongerResponses, kOmitEmpty)
      .EndObject();
}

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

void WriteJson(JsonWriter& w, const CorrectionRequest& v) {
  w.BeginObject()
      .StringField("phrase", v.Phrase)
      .StringField("speech_locale", v.SpeechLocale, kOmitEmpty)
      .StringField("input_context_id", v.InputContextID)
      .StringField("input_policy_id", v.InputPolicyID)
      .StringField("wrong_action", v.WrongAction)
      .StringField("correct_action", v.CorrectAction)
      .StringField("profile_id", v.ProfileID)
      .StringField("game_id", v.GameID, kOmitEmpty);
  WriteContent(w, v.GameContent);
  WriteBindings(w, v.Bindings);
  w.EndObject();
}

// --- readers ---------------------------------------------------------------------------

base::Error ReadJson(const nlohmann::json& j, CompositeDefinition& v) {
  TRY(json::Field(j, "actions", v.Actions));
  return json::Field(j, "inter_action_delay_ms", v.InterActionDelayMs);
}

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

base::Error ReadJson(const nlohmann::json& j, TTSResponseContext& v) {
  TRY(json::Field(j, "action_summary", v.ActionSummary));
  TRY(json::Field(j, "game_name", v.GameName));
  TRY(json::Field(j, "command_category", v.CommandCategory));
  TRY(json::Field(j, "is_multi", v.IsMulti));
  return json::Field(j, "urgent", v.Urgent);
}

base::Error ReadJson(const nlohmann::json& j, TTSSeed& v) {
  TRY(json::Field(j, "phrase", v.Phrase));
  TRY(json::Field(j, "generic_text", v.GenericText));
  TRY(json::Field(j, "response_context", v.ResponseContext));
  TRY(json::Field(j, "input_policy_id", v.InputPolicyID));
  TRY(json::Field(j, "output_policy_id", v.OutputPolicyID));
  return json::Field(j, "producer_policy_id", v.ProducerPolicyID);
}

base::Error ReadJson(const nlohmann::json& j, ClarificationChoice& v) {
  TRY(json::Field(j, "id", v.ID));
  return json::Field(j, "label", v.Label);
}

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

base::Error ReadJson(const nlohmann::json& j, ResolveLookupCapability& v) {
  TRY(json::Field(j, "version", v.Version));
  TRY(json::Field(j, "revision", v.Revision));
  return json::Field(j, "enabled", v.Enabled);
}

base::Error ReadJson(const nlohmann::json& j, ResolvePolicySnapshot& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "version", v.Version));
  TRY(json::Field(j, "game_id", v.GameID));
  TRY(json::Field(j, "speech_locale", v.SpeechLocale));
  TRY(json::Field(j, "response_locale", v.ResponseLocale));
  TRY(json::Field(j, "input_context_id", v.InputContextID));
  TRY(json::Field(j, "input_policy_id", v.InputPolicyID));
  TRY(json::Field(j, "output_policy_id", v.OutputPolicyID));
  TRY(json::Field(j, "producer_policy_ids", v.ProducerPolicyIDs));
  TRY(json::Field(j, "output_producer_policy_ids", v.OutputProducerPolicyIDs));
  TRY(json::Field(j, "refresh_after_ms", v.RefreshAfterMs));
  return json::Field(j, "lookup_capability", v.LookupCapability);
}

base::Error ReadJson(const nlohmann::json& j, TestResponse& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "tts_text", v.TTSText));
  TRY(json::Field(j, "request_id", v.RequestID));
  return json::Field(j, "preview_token", v.PreviewToken);
}

base::Error ReadJson(const nlohmann::json& j, TTSAudioResponse& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "audio", v.Audio));
  TRY(json::Field(j, "mime_type", v.MimeType));
  TRY(json::Field(j, "sample_rate", v.SampleRate));
  TRY(json::Field(j, "request_id", v.RequestID));
  return json::Field(j, "output_policy_id", v.OutputPolicyID);
}

base::Error ReadJson(const nlohmann::json& j, TTSVariantsResponse& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "variants", v.Variants));
  TRY(json::Field(j, "output_policy_id", v.OutputPolicyID));
  TRY(json::Field(j, "producer_policy_id", v.ProducerPolicyID));
  return json::Field(j, "request_id", v.RequestID);
}

base::Error ReadJson(const nlohmann::json& j, ResolveEnrichmentResponse& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "status", v.Status));
  TRY(json::Field(j, "reason", v.Reason));
  TRY(json::Field(j, "request_id", v.RequestID));
  TRY(json::Field(j, "new_rule", v.NewRule));
  if (const auto* la = json::Member(j, "learning_allowed")) TRY(ReadJson(*la, v.LearningAllowed));
  TRY(json::Field(j, "inverse_rule", v.InverseRule));
  TRY(json::Field(j, "tts_seed", v.TTSSeed));
  TRY(json::Field(j, "input_policy_id", v.InputPolicyID));
  TRY(json::Field(j, "output_policy_id", v.OutputPolicyID));
  TRY(json::Field(j, "producer_policy_id", v.ProducerPolicyID));
  return json::Field(j, "cache_stored", v.CacheStored);
}

base::Error ReadJson(const nlohmann::json& j, AssetManifest& v) {
  TRY(json::RequireObject(j));
  TRY(json::Field(j, "manifestVersion", v.ManifestVersion));
  TRY(json::Field(j, "generatedAt", v.GeneratedAt));
  TRY(json::Field(j, "urlExpiresInSeconds", v.URLExpiresInSeconds));
  return json::Field(j, "assets", v.Assets);
}

base::Error ReadJson(const nlohmann::json& j, SingleActionCommand& v) {
  TRY(json::Field(j, "action_id", v.ActionID));
  TRY(json::Field(j, "confidence", v.Confidence));
  return json::Field(j, "duration_ms", v.DurationMs);
}

base::Error ReadJson(const nlohmann::json& j, CompositeActionCommand& v) {
  TRY(json::Field(j, "actions", v.Actions));
  TRY(json::Field(j, "confidence", v.Confidence));
  return json::Field(j, "inter_action_delay_ms", v.InterActionDelayMs);
}

base::Error ReadJson(const nlohmann::json& j, MultiActionCommand& v) {
  TRY(json::Field(j, "sequence", v.Sequence));
  TRY(json::Field(j, "sequence_name", v.SequenceName));
  return json::Field(j, "save_sequence", v.SaveSequence);
}

base::Error ReadJson(const nlohmann::json& j, DynamicActionCommand& v) {
  TRY(json::Field(j, "keys", v.Keys));
  TRY(json::Field(j, "description", v.Description));
  return json::Field(j, "confidence", v.Confidence);
}

base::Error ReadJson(const nlohmann::json& j, UnverifiedActionCommand& v) {
  TRY(json::Field(j, "key", v.Key));
  TRY(json::Field(j, "description", v.Description));
  TRY(json::Field(j, "reasoning", v.Reasoning));
  return json::Field(j, "confidence", v.Confidence);
}

}  // namespace ombrel::gateway
