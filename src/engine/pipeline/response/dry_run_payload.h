// The reading of a gateway answer to a dry-run resolve: what the answer would do with the
// profile's current bindings, as the keys of a test result. Every action the answer names is
// checked against the bindings sent with the request, so the result shows what the profile can
// really execute. Nothing is executed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::engine {

// "matched" false, "source" "gateway", "dryRun" true, "gatewayType", and "ttsText" when the
// answer has reply text.
nlohmann::json gatewayDryRunPayload(const gateway::AIResponse& response);

// Completes result by the answer's kind. A blocked answer is no error: the result carries
// "policyBlocked" and "description". Fails for a missing answer, the types that cannot be
// previewed, an undecodable payload and a composite that breaks its shape rules.
base::Error applyGatewayDryRunPayload(nlohmann::json& result, const gateway::AIResponse* response,
                                      const gateway::JsonValueMap& bindings,
                                      bool sequencesEnabled);

// The per-kind handlers.
base::Error applySingleActionDryRunPayload(nlohmann::json& result,
                                           const gateway::AIResponse& response,
                                           const gateway::JsonValueMap& bindings,
                                           bool sequencesEnabled);
base::Error applyCompositeActionDryRunPayload(nlohmann::json& result,
                                              const gateway::AIResponse& response,
                                              const gateway::JsonValueMap& bindings,
                                              bool sequencesEnabled);
base::Error applyMultiActionDryRunPayload(nlohmann::json& result,
                                          const gateway::AIResponse& response,
                                          const gateway::JsonValueMap& bindings,
                                          bool sequencesEnabled);
base::Error applyCommunicationDryRunPayload(nlohmann::json& result,
                                            const gateway::AIResponse& response,
                                            const gateway::JsonValueMap& bindings,
                                            bool sequencesEnabled);
base::Error applyNoopDryRunPayload(nlohmann::json& result, const gateway::AIResponse& response,
                                   const gateway::JsonValueMap& bindings, bool sequencesEnabled);

// A sequence step with the gateway's JSON names; all but "type" left out when empty.
nlohmann::json gatewaySequenceStepJson(const gateway::SequenceStep& step);

}  // namespace ombrel::engine
