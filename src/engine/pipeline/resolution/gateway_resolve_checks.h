// The checks a gateway answer passes before it reaches the response dispatch, the REST resolve
// with its budget and retries, and the bindings snapshot and hash that go with every request.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/records.h"
#include "engine/gateway/records/records_json.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::engine {

// Decodes the raw "commands" array of an answer and its first element into T: one of the
// gateway's command records (gateway_resolve_checks.cpp lists them).
template <typename T>
base::Result<T> parseCommands(const std::string& raw);

// The first attempt keeps min(budget/2, 10 s) back for one retry.
std::chrono::nanoseconds firstAttemptTimeout(std::chrono::nanoseconds budget);
// The REST resolve of one command within budget: one retry of a timed-out first attempt and
// repeats of "operation_in_progress" after its Retry-After (1 to 30 s), waited on clock.
base::Result<gateway::AIResponse> resolveNaturalCommandWithRetry(
    const base::Context& parent, gateway::Client& client, std::chrono::nanoseconds budget,
    const gateway::ResolveRequest& req, base::Clock& clock);
// "natural command response identity mismatch" unless a protocol-1 request's command ID
// matches (both trimmed, not empty); other protocol versions are not checked.
base::Error validateNaturalCommandResponseIdentity(const std::string& commandID,
                                                   const gateway::ResolveRequest& req);
const base::Error& ErrResponseIdentityMismatch();

bool policySnapshotMatchesResolveContext(const std::string& gameID,
                                         const std::string& speechLocale,
                                         const std::string& responseLocale,
                                         const std::string& inputContextID,
                                         const gateway::ResolvePolicySnapshot& snapshot);
bool producerAllowed(const std::string& producer, const std::vector<std::string>& allowed);
bool gatewayResponseProducerAllowed(const gateway::AIResponse& r);
bool lookupResponseHasNoActionArtifacts(const gateway::AIResponse& r);
bool lookupCapabilityGranted(const std::optional<gateway::ResolveLookupCapability>& c);
std::map<std::string, std::string> gatewayResponseTelemetryMetadata(const gateway::AIResponse* r,
                                                                    const std::string& source);

// Learned rules.
bool gatewayCompositeRuleMatchesExecution(const gateway::NewRule* rule,
                                          const std::string& executedActionID,
                                          std::optional<int64_t> executedDelayMs,
                                          const std::string& first, const std::string& second);
gateway::NewRule gatewayLearnRuleWithGenericText(const gateway::TTSSeed* seed,
                                                 gateway::NewRule rule);
struct ttsVariantRequestContext;
gateway::NewRule gatewayLearnRuleWithLocales(gateway::NewRule rule,
                                             const ttsVariantRequestContext& speech);
bool gatewayResponseUsesPreviousContext(const gateway::AIResponse* r,
                                        const std::optional<gateway::PreviousContext>& previous);

// The bindings of a request (encoded values) and their resolution facts.
struct resolverRequestSnapshot {
  gateway::JsonValueMap bindings;
  gateway::ResolutionFacts facts;
};
resolverRequestSnapshot buildResolverRequestSnapshot(const BindingCatalogue& bindings,
                                                     const std::set<std::string>& alwaysConfirm);
// Lower-case hex SHA-256 of the compact, key-sorted JSON of the bindings; empty for none or on
// an encoding failure. 1 and 1.0 hash alike.
std::string resolveBindingsHash(const BindingCatalogue& bindings);
// The value re-read as generic JSON (numbers as doubles), or an error.
base::Result<nlohmann::json> canonicalJSONValue(const nlohmann::json& value);

}  // namespace ombrel::engine
