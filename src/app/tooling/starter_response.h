// The gateway's answer to a starter request, read and checked against the request it belongs
// to and against the profile: every proposed phrase ("mapping") either becomes a provisional
// entry of the profile's learned-command cache or is counted under one of nine reason codes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tooling/starter_request.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/records/effective_action.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::app {

// The reason codes, in the order they are always reported.
inline constexpr std::array<std::string_view, 9> kStarterRejectionCodes{
    "invalid_mapping",  "unknown_action",   "action_mismatch",
    "policy_ineligible", "phrase_collision", "invalid_template",
    "invalid_proximity", "invalid_guide",   "output_limit"};

// Reason code to count; holds only the codes above, each with a count above 0.
using StarterRejections = std::map<std::string, int64_t>;

struct starterAPIMapping {
  std::string EntryID;                // "entry_id"
  std::string ActionID;               // "action_id"
  std::string ActionType;             // "action_type"
  std::string Category;               // "category"
  std::string Kind;                   // "kind": "exact" or "duration_template"
  std::string Phrase;                 // "phrase"
  double Confidence = 0;              // "confidence"
  std::vector<std::string> Keywords;  // "keywords"
  int64_t MaxGap = 0;                 // "max_gap"
  bool StrictOrder = false;           // "strict_order"
  int64_t DurationMs = 0;             // "duration_ms", left out when 0
  std::string VariableTemplate;       // "variable_template", left out when empty
  int64_t VariableTemplateVersion = 0;  // "variable_template_version", left out when 0
  int64_t VariableDurationMinMs = 0;    // "variable_duration_min_ms", left out when 0
  int64_t VariableDurationMaxMs = 0;    // "variable_duration_max_ms", left out when 0
};

struct starterAPIResponse {
  std::string RequestID;                // "request_id"
  int64_t Version = 0;                  // "version"
  std::string GenerationVersion;        // "generation_version"
  std::string PromptVersion;            // "prompt_version"
  std::string BindingScopeFingerprint;  // "binding_scope_fingerprint"
  std::string ActionSchemaFingerprint;  // "action_schema_fingerprint"
  base::Time GeneratedAt;               // "generated_at"
  base::Time ExpiresAt;                 // "expires_at"
  std::string Status;                   // "status"
  std::vector<starterAPIMapping> Mappings;  // "mappings"
  std::string GuideEntryID;             // "guide_entry_id"
  bool ClassifierUsed = false;          // "classifier_used"
  std::map<std::string, int64_t> Rejected;  // "rejected"
  std::string InputPolicyID;            // "input_policy_id"
  std::string OutputPolicyID;           // "output_policy_id"
  std::string ProducerPolicyID;         // "producer_policy_id"
};

// Reads the answer's JSON (at most what the sender let through); a value of the wrong type
// or a time that is not RFC 3339 fails.
base::Result<starterAPIResponse> DecodeStarterResponse(std::string_view body);
void WriteJson(base::JsonWriter& w, const starterAPIMapping& v);
void WriteJson(base::JsonWriter& w, const starterAPIResponse& v);

// What the UI is given; ClassifierUsed is for telemetry only.
struct StarterGenerationResult {
  std::string Status;     // "status": "successful" or "partial"
  int64_t Accepted = 0;   // "accepted"
  StarterRejections Rejected;  // "rejected"
  std::string ExpiresAt;  // "expiresAt", RFC 3339, left out when empty
  std::string GuideEntryID;  // "guideEntryId", left out when empty
  bool Reused = false;    // "reused"
  bool ClassifierUsed = false;
};
// The rejections in the codes' order.
void WriteJson(base::JsonWriter& w, const StarterGenerationResult& v);

struct validatedStarterResponse {
  std::vector<resolver::CacheEntry> entries;
  starterAPIResponse response;  // with the counted rejections, the kept guide and the status
};

// Fails with "starter generation response did not match the current request", "... had an
// invalid entry namespace", "... was stale", "... contained an invalid mapping count" or
// "starter generation produced no valid entries". actions are the profile's eligible actions.
base::Result<validatedStarterResponse> validateStarterResponse(
    const StarterProfile& profile, const std::vector<engine::EffectiveAction>& actions,
    const starterAPIResponse* response, base::Time now, const starterAPIRequest& request);

// The keywords' phrase keys in order without repeats; none (not ok) when there are more than
// eight or one is empty, not normalised to 40 characters or without a key.
std::optional<std::vector<std::string>> validateStarterKeywords(
    const std::vector<std::string>& keywords);

// Counts once; the sum of all counts.
void countStarterRejection(StarterRejections& counts, std::string_view code);
int64_t starterRejectionTotal(const StarterRejections& counts);
// Only the known codes with counts above 0.
StarterRejections knownStarterRejections(const std::map<std::string, int64_t>& counts);

}  // namespace ombrel::app
