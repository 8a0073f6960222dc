// JSON of the gateway records. Writers follow each record's key order and omission rules;
// readers leave absent keys and nulls at zero, ignore keys a record does not name and refuse
// a value of the wrong type.
#pragma once

#include "base/errors/error.h"
#include "base/formats/json_record.h"
#include "engine/gateway/records/records.h"
#include "engine/json/json_fwd.h"

namespace ombrel::gateway {

// In the header, as the engine's own files read the same record by stricter rules.
constexpr auto JsonFieldsOf(const CompositeDefinition*) {
  using V = CompositeDefinition;
  return std::tuple{
      base::JsonKey("actions", &V::Actions),
      base::JsonKey("inter_action_delay_ms", &V::InterActionDelayMs, base::kOmitIfEmpty),
  };
}

void WriteJson(base::JsonWriter& w, const CompositeDefinition& v);
void WriteJson(base::JsonWriter& w, const NewRule& v);
void WriteJson(base::JsonWriter& w, const TTSResponseContext& v);
void WriteJson(base::JsonWriter& w, const TTSSeed& v);
void WriteJson(base::JsonWriter& w, const ResolutionFacts& v);
void WriteJson(base::JsonWriter& w, const ResolveRequest& v);
void WriteJson(base::JsonWriter& w, const ResolveClarification& v);
void WriteJson(base::JsonWriter& w, const LookupResult& v);
void WriteJson(base::JsonWriter& w, const AIResponse& v);
void WriteJson(base::JsonWriter& w, const ResolveLookupCapability& v);
void WriteJson(base::JsonWriter& w, const ResolvePolicySnapshot& v);
void WriteJson(base::JsonWriter& w, const ResolvePolicyRequest& v);
void WriteJson(base::JsonWriter& w, const SystemRequest& v);
void WriteJson(base::JsonWriter& w, const TestRequest& v);
void WriteJson(base::JsonWriter& w, const TTSGenerateRequest& v);
void WriteJson(base::JsonWriter& w, const TTSVariantsRequest& v);
void WriteJson(base::JsonWriter& w, const ResolveEnrichmentRequest& v);
void WriteJson(base::JsonWriter& w, const CorrectionRequest& v);

base::Error ReadJson(const nlohmann::json& j, CompositeDefinition& v);
base::Error ReadJson(const nlohmann::json& j, NewRule& v);
base::Error ReadJson(const nlohmann::json& j, LearningPermission& v);
base::Error ReadJson(const nlohmann::json& j, TTSResponseContext& v);
base::Error ReadJson(const nlohmann::json& j, TTSSeed& v);
base::Error ReadJson(const nlohmann::json& j, ResolveClarification& v);
base::Error ReadJson(const nlohmann::json& j, ClarificationChoice& v);
base::Error ReadJson(const nlohmann::json& j, LookupResult& v);
base::Error ReadJson(const nlohmann::json& j, AIResponse& v);
base::Error ReadJson(const nlohmann::json& j, ResolveLookupCapability& v);
base::Error ReadJson(const nlohmann::json& j, ResolvePolicySnapshot& v);
base::Error ReadJson(const nlohmann::json& j, TestResponse& v);
base::Error ReadJson(const nlohmann::json& j, TTSAudioResponse& v);
base::Error ReadJson(const nlohmann::json& j, TTSVariantsResponse& v);
base::Error ReadJson(const nlohmann::json& j, ResolveEnrichmentResponse& v);
base::Error ReadJson(const nlohmann::json& j, AssetManifest& v);
// The forms of AIResponse::Commands.
base::Error ReadJson(const nlohmann::json& j, SingleActionCommand& v);
base::Error ReadJson(const nlohmann::json& j, CompositeActionCommand& v);
base::Error ReadJson(const nlohmann::json& j, MultiActionCommand& v);
base::Error ReadJson(const nlohmann::json& j, DynamicActionCommand& v);
base::Error ReadJson(const nlohmann::json& j, UnverifiedActionCommand& v);

}  // namespace ombrel::gateway
