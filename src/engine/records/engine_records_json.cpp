// JSON of the engine records that cross into the UI and into profiles.
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/records/audio_cache_records.h"
#include "engine/records/audio_device.h"
#include "engine/records/command_events.h"
#include "engine/records/composite_definition.h"
#include "engine/records/engine_state.h"
#include "engine/execution/execution_timings.h"
#include "engine/records/hardware_records.h"
#include "engine/json/json_record_read.h"
#include "engine/records/metrics.h"
#include "engine/records/resolve_result.h"
#include "engine/records/sequence_records.h"
#include "engine/records/system_chat.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::engine {

using base::JsonKey;
using base::JsonWriter;
using base::kOmitEmpty;
using base::kOmitIfEmpty;

// Hand-written: "state" is the name of the state, not a member as it is.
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

constexpr auto JsonFieldsOf(const AudioDevice*) {
  using V = AudioDevice;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("name", &V::Name),
  };
}

void WriteJson(JsonWriter& w, const AudioDevice& v) { WriteJsonRecord(w, v); }

// InputKind, DeferredTTSText, PrivateCacheSelection and StarterMatcherKind stay in-process.
constexpr auto JsonFieldsOf(const ResolveResult*) {
  using V = ResolveResult;
  return std::tuple{
      JsonKey("matched", &V::Matched),
      JsonKey("action", &V::Action),
      JsonKey("actionType", &V::ActionType),
      JsonKey("composite", &V::Composite, kOmitIfEmpty),
      JsonKey("source", &V::Source),
      JsonKey("cacheSource", &V::CacheSource, kOmitIfEmpty),
      JsonKey("cachePhrase", &V::CachePhrase, kOmitIfEmpty),
      JsonKey("cacheEntryId", &V::CacheEntryID, kOmitIfEmpty),
      JsonKey("matchedPhrase", &V::MatchedPhrase, kOmitIfEmpty),
      JsonKey("manualMatchAmbiguous", &V::ManualMatchAmbiguous, kOmitIfEmpty),
      JsonKey("ttsText", &V::TTSText),
      JsonKey("genericTtsText", &V::GenericTTSText, kOmitIfEmpty),
      JsonKey("speechLocale", &V::SpeechLocale, kOmitIfEmpty),
      JsonKey("responseLocale", &V::ResponseLocale, kOmitIfEmpty),
      JsonKey("inputPolicyId", &V::InputPolicyID, kOmitIfEmpty),
      JsonKey("outputPolicyId", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("producerPolicyId", &V::ProducerPolicyID, kOmitIfEmpty),
      JsonKey("confidence", &V::Confidence),
      JsonKey("durationMs", &V::DurationMs, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const ResolveResult& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const BindingExecutionTimings*) {
  using V = BindingExecutionTimings;
  return std::tuple{
      JsonKey("instantPressMs", &V::InstantPressMs),
      JsonKey("shortPressMs", &V::ShortPressMs),
      JsonKey("longPressMs", &V::LongPressMs),
  };
}

void WriteJson(JsonWriter& w, const BindingExecutionTimings& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, BindingExecutionTimings& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const SequenceState*) {
  using V = SequenceState;
  return std::tuple{
      JsonKey("name", &V::Name),
      JsonKey("stepIndex", &V::StepIndex),
      JsonKey("stepCount", &V::StepCount),
      JsonKey("status", &V::Status),
  };
}

void WriteJson(JsonWriter& w, const SequenceState& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const VJoyDeviceMapping*) {
  using V = VJoyDeviceMapping;
  return std::tuple{
      JsonKey("gameDeviceId", &V::GameDeviceID),
      JsonKey("ombrelDeviceId", &V::OmbrelDeviceID),
      JsonKey("mode", &V::Mode),
      JsonKey("hidHide", &V::HidHide),
  };
}

void WriteJson(JsonWriter& w, const VJoyDeviceMapping& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, VJoyDeviceMapping& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const SystemChatEntry*) {
  using V = SystemChatEntry;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("ownerId", &V::OwnerID),
      JsonKey("role", &V::Role),
      JsonKey("text", &V::Text),
      JsonKey("source", &V::Source),
      JsonKey("timestamp", &V::Timestamp),
      JsonKey("status", &V::Status, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const SystemChatEntry& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const SystemChatSnapshot*) {
  using V = SystemChatSnapshot;
  return std::tuple{
      JsonKey("ownerId", &V::OwnerID),
      JsonKey("entries", &V::Entries),
  };
}

void WriteJson(JsonWriter& w, const SystemChatSnapshot& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const GuidedCommandEvent*) {
  using V = GuidedCommandEvent;
  return std::tuple{
      JsonKey("stage", &V::Stage),
      JsonKey("recoveryReason", &V::RecoveryReason, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const GuidedCommandEvent& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const NaturalCommandSignInRequiredEvent*) {
  using V = NaturalCommandSignInRequiredEvent;
  return std::tuple{
      JsonKey("reason", &V::Reason),
      JsonKey("source", &V::Source),
  };
}

void WriteJson(JsonWriter& w, const NaturalCommandSignInRequiredEvent& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const QuickReactEvent*) {
  using V = QuickReactEvent;
  return std::tuple{
      JsonKey("status", &V::Status),
      JsonKey("phrase", &V::Phrase),
      JsonKey("action", &V::Action, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const QuickReactEvent& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const HidHideDevice*) {
  using V = HidHideDevice;
  return std::tuple{
      JsonKey("instancePath", &V::InstancePath),
      JsonKey("description", &V::Description),
      JsonKey("cloaked", &V::Cloaked),
  };
}

void WriteJson(JsonWriter& w, const HidHideDevice& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const JGDevice*) {
  using V = JGDevice;
  return std::tuple{
      JsonKey("id", &V::ID),
      JsonKey("name", &V::Name),
      JsonKey("isVjoy", &V::IsVJoy),
      JsonKey("vjoyId", &V::VJoyID),
  };
}

void WriteJson(JsonWriter& w, const JGDevice& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const JGMapping*) {
  using V = JGMapping;
  return std::tuple{
      JsonKey("sourceDeviceId", &V::SourceDeviceID),
      JsonKey("sourceType", &V::SourceType),
      JsonKey("sourceId", &V::SourceID),
      JsonKey("targetVjoyId", &V::TargetVJoyID),
      JsonKey("targetType", &V::TargetType),
      JsonKey("targetId", &V::TargetID),
  };
}

void WriteJson(JsonWriter& w, const JGMapping& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const JGProfile*) {
  using V = JGProfile;
  return std::tuple{
      JsonKey("version", &V::Version),
      JsonKey("devices", &V::Devices),
      JsonKey("mappings", &V::Mappings),
  };
}

void WriteJson(JsonWriter& w, const JGProfile& v) { WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const AudioCacheEntry*) {
  using V = AudioCacheEntry;
  return std::tuple{
      JsonKey("key", &V::Key),
      JsonKey("text", &V::Text),
      JsonKey("filename", &V::Filename),
      JsonKey("size", &V::Size),
      JsonKey("lastAccessed", &V::LastAccessed),
      JsonKey("voiceID", &V::VoiceID),
      JsonKey("voiceSettingsSignature", &V::VoiceSettingsSignature, kOmitIfEmpty),
      JsonKey("personalityID", &V::PersonalityID),
      JsonKey("speechLocale", &V::SpeechLocale),
      JsonKey("variantIndex", &V::VariantIndex),
      JsonKey("outputContextID", &V::OutputContextID, kOmitIfEmpty),
      JsonKey("outputPolicyID", &V::OutputPolicyID, kOmitIfEmpty),
      JsonKey("producerPolicyID", &V::ProducerPolicyID, kOmitIfEmpty),
  };
}

void WriteJson(JsonWriter& w, const AudioCacheEntry& v) { WriteJsonRecord(w, v); }
base::Error ReadJson(const nlohmann::json& j, AudioCacheEntry& out) { return ReadJsonRecord(j, out); }

constexpr auto JsonFieldsOf(const Metrics*) {
  using V = Metrics;
  return std::tuple{
      JsonKey("commandsToday", &V::CommandsToday),
      JsonKey("avgLatencyMs", &V::AvgLatencyMs),
      JsonKey("cacheHitRate", &V::CacheHitRate),
      JsonKey("activeWatchers", &V::ActiveWatchers),
      JsonKey("maxWatchers", &V::MaxWatchers),
  };
}

void WriteJson(JsonWriter& w, const Metrics& v) { WriteJsonRecord(w, v); }

}  // namespace ombrel::engine
