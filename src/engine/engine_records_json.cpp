// JSON of the engine records that cross into the UI and into profiles.
#include "base/json_encoder.h"
#include "engine/audio_cache_records.h"
#include "engine/audio_device.h"
#include "engine/command_events.h"
#include "engine/composite_definition.h"
#include "engine/engine_state.h"
#include "engine/execution_timings.h"
#include "engine/hardware_records.h"
#include "engine/json_read.h"
#include "engine/metrics.h"
#include "engine/resolve_result.h"
#include "engine/sequence_records.h"
#include "engine/system_chat.h"
#include "engine/vjoy_mapping.h"

namespace ombrel::engine {

using base::JsonWriter;
using base::kOmitEmpty;

void WriteJson(JsonWriter& w, const VoiceEngineState& v) {
  w.BeginObject()
      .StringField("state", EngineStateName(v.State))
      .Float64Field("audioLevel", v.AudioLevel)
      .StringField("partialText", v.PartialText)
      .StringField("finalText", v.FinalText)
      .StringField("activeProfileId", v.ActiveProfileID)
      .BoolField("modelsLoaded", v.ModelsLoaded)
      .StringField("inputWarning", v.InputWarning, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const AudioDevice& v) {
  w.BeginObject().StringField("id", v.ID).StringField("name", v.Name).EndObject();
}

void WriteJson(JsonWriter& w, const CompositeDefinition& v) {
  w.BeginObject().StringArrayField("actions", v.Actions);
  if (v.InterActionDelayMs) w.IntField("inter_action_delay_ms", *v.InterActionDelayMs);
  w.EndObject();
}

// InputKind, DeferredTTSText, PrivateCacheSelection and StarterMatcherKind stay in-process.
void WriteJson(JsonWriter& w, const ResolveResult& v) {
  w.BeginObject()
      .BoolField("matched", v.Matched)
      .StringField("action", v.Action)
      .StringField("actionType", v.ActionType);
  if (v.Composite) {
    w.Key("composite");
    WriteJson(w, *v.Composite);
  }
  w.StringField("source", v.Source)
      .StringField("cacheSource", v.CacheSource, kOmitEmpty)
      .StringField("cachePhrase", v.CachePhrase, kOmitEmpty)
      .StringField("cacheEntryId", v.CacheEntryID, kOmitEmpty)
      .StringField("matchedPhrase", v.MatchedPhrase, kOmitEmpty)
      .BoolField("manualMatchAmbiguous", v.ManualMatchAmbiguous, kOmitEmpty)
      .StringField("ttsText", v.TTSText)
      .StringField("genericTtsText", v.GenericTTSText, kOmitEmpty)
      .StringField("speechLocale", v.SpeechLocale, kOmitEmpty)
      .StringField("responseLocale", v.ResponseLocale, kOmitEmpty)
      .StringField("inputPolicyId", v.InputPolicyID, kOmitEmpty)
      .StringField("outputPolicyId", v.OutputPolicyID, kOmitEmpty)
      .StringField("producerPolicyId", v.ProducerPolicyID, kOmitEmpty)
      .Float64Field("confidence", v.Confidence)
      .IntField("durationMs", v.DurationMs, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const BindingExecutionTimings& v) {
  w.BeginObject()
      .IntField("instantPressMs", v.InstantPressMs)
      .IntField("shortPressMs", v.ShortPressMs)
      .IntField("longPressMs", v.LongPressMs)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, BindingExecutionTimings& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  BindingExecutionTimings v;
  TRY(r.Int("instantPressMs", v.InstantPressMs));
  TRY(r.Int("shortPressMs", v.ShortPressMs));
  TRY(r.Int("longPressMs", v.LongPressMs));
  out = v;
  return {};
}

void WriteJson(JsonWriter& w, const SequenceState& v) {
  w.BeginObject()
      .StringField("name", v.Name)
      .IntField("stepIndex", v.StepIndex)
      .IntField("stepCount", v.StepCount)
      .StringField("status", v.Status)
      .EndObject();
}

void WriteJson(JsonWriter& w, const VJoyDeviceMapping& v) {
  w.BeginObject()
      .IntField("gameDeviceId", v.GameDeviceID)
      .IntField("ombrelDeviceId", v.OmbrelDeviceID)
      .StringField("mode", v.Mode)
      .BoolField("hidHide", v.HidHide)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, VJoyDeviceMapping& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  VJoyDeviceMapping v;
  TRY(r.Int("gameDeviceId", v.GameDeviceID));
  TRY(r.Int("ombrelDeviceId", v.OmbrelDeviceID));
  TRY(r.String("mode", v.Mode));
  TRY(r.Bool("hidHide", v.HidHide));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const SystemChatEntry& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("ownerId", v.OwnerID)
      .StringField("role", v.Role)
      .StringField("text", v.Text)
      .StringField("source", v.Source)
      .StringField("timestamp", v.Timestamp)
      .StringField("status", v.Status, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const SystemChatSnapshot& v) {
  w.BeginObject()
      .StringField("ownerId", v.OwnerID)
      .ArrayField("entries", v.Entries, [](JsonWriter& w, const SystemChatEntry& e) { WriteJson(w, e); })
      .EndObject();
}

void WriteJson(JsonWriter& w, const GuidedCommandEvent& v) {
  w.BeginObject()
      .StringField("stage", v.Stage)
      .StringField("recoveryReason", v.RecoveryReason, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const NaturalCommandSignInRequiredEvent& v) {
  w.BeginObject().StringField("reason", v.Reason).StringField("source", v.Source).EndObject();
}

void WriteJson(JsonWriter& w, const QuickReactEvent& v) {
  w.BeginObject()
      .StringField("status", v.Status)
      .StringField("phrase", v.Phrase)
      .StringField("action", v.Action, kOmitEmpty)
      .EndObject();
}

void WriteJson(JsonWriter& w, const HidHideDevice& v) {
  w.BeginObject()
      .StringField("instancePath", v.InstancePath)
      .StringField("description", v.Description)
      .BoolField("cloaked", v.Cloaked)
      .EndObject();
}

void WriteJson(JsonWriter& w, const JGDevice& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("name", v.Name)
      .BoolField("isVjoy", v.IsVJoy)
      .IntField("vjoyId", v.VJoyID)
      .EndObject();
}

void WriteJson(JsonWriter& w, const JGMapping& v) {
  w.BeginObject()
      .StringField("sourceDeviceId", v.SourceDeviceID)
      .StringField("sourceType", v.SourceType)
      .IntField("sourceId", v.SourceID)
      .IntField("targetVjoyId", v.TargetVJoyID)
      .StringField("targetType", v.TargetType)
      .IntField("targetId", v.TargetID)
      .EndObject();
}

void WriteJson(JsonWriter& w, const JGProfile& v) {
  w.BeginObject()
      .StringField("version", v.Version)
      .ArrayField("devices", v.Devices, [](JsonWriter& w, const JGDevice& d) { WriteJson(w, d); })
      .ArrayField("mappings", v.Mappings, [](JsonWriter& w, const JGMapping& m) { WriteJson(w, m); })
      .EndObject();
}

void WriteJson(JsonWriter& w, const AudioCacheEntry& v) {
  w.BeginObject()
      .StringField("key", v.Key)
      .StringField("text", v.Text)
      .StringField("filename", v.Filename)
      .IntField("size", v.Size)
      .IntField("lastAccessed", v.LastAccessed)
      .StringField("voiceID", v.VoiceID)
      .StringField("voiceSettingsSignature", v.VoiceSettingsSignature, kOmitEmpty)
      .StringField("personalityID", v.PersonalityID)
      .StringField("speechLocale", v.SpeechLocale)
      .IntField("variantIndex", v.VariantIndex)
      .StringField("outputContextID", v.OutputContextID, kOmitEmpty)
      .StringField("outputPolicyID", v.OutputPolicyID, kOmitEmpty)
      .StringField("producerPolicyID", v.ProducerPolicyID, kOmitEmpty)
      .EndObject();
}

base::Error ReadJson(const nlohmann::json& j, AudioCacheEntry& out) {
  auto r = TRY(JsonObjectReader::Open(j));
  AudioCacheEntry v;
  TRY(r.String("key", v.Key));
  TRY(r.String("text", v.Text));
  TRY(r.String("filename", v.Filename));
  TRY(r.Int("size", v.Size));
  TRY(r.Int("lastAccessed", v.LastAccessed));
  TRY(r.String("voiceID", v.VoiceID));
  TRY(r.String("voiceSettingsSignature", v.VoiceSettingsSignature));
  TRY(r.String("personalityID", v.PersonalityID));
  TRY(r.String("speechLocale", v.SpeechLocale));
  TRY(r.Int("variantIndex", v.VariantIndex));
  TRY(r.String("outputContextID", v.OutputContextID));
  TRY(r.String("outputPolicyID", v.OutputPolicyID));
  TRY(r.String("producerPolicyID", v.ProducerPolicyID));
  out = std::move(v);
  return {};
}

void WriteJson(JsonWriter& w, const Metrics& v) {
  w.BeginObject()
      .IntField("commandsToday", v.CommandsToday)
      .IntField("avgLatencyMs", v.AvgLatencyMs)
      .Float64Field("cacheHitRate", v.CacheHitRate)
      .IntField("activeWatchers", v.ActiveWatchers)
      .IntField("maxWatchers", v.MaxWatchers)
      .EndObject();
}

}  // namespace ombrel::engine
