// Capabilities of the gateway client's HTTP implementation that the pipeline asks for at each
// use; a client without them still resolves commands.
#pragma once

#include <string>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::engine {

class gatewayRequestAccessTokenProvider {
 public:
  virtual ~gatewayRequestAccessTokenProvider() = default;
  virtual std::string RequestAccessToken() = 0;
};

class resolveEnrichmentGateway {
 public:
  virtual ~resolveEnrichmentGateway() = default;
  virtual base::Result<gateway::ResolveEnrichmentResponse> ResolveEnrichment(
      const base::Context& ctx, const gateway::ResolveEnrichmentRequest& req) = 0;
};

class ttsVariantGateway {
 public:
  virtual ~ttsVariantGateway() = default;
  virtual base::Result<gateway::TTSVariantsResponse> GenerateTTSVariants(
      const base::Context& ctx, const gateway::TTSVariantsRequest& req) = 0;
};

// The resolve-language policy of one game and language pair ("/game-defs/resolve-policy").
class resolvePolicyGateway {
 public:
  virtual ~resolvePolicyGateway() = default;
  virtual base::Result<gateway::ResolvePolicySnapshot> FetchResolvePolicy(
      const base::Context& ctx, gateway::ResolvePolicyRequest req) = 0;
};

// The streaming session's own controls beside resolving over it.
class streamingSessionGateway {
 public:
  virtual ~streamingSessionGateway() = default;
  virtual base::Error CancelStreamingRequest(const base::Context& ctx,
                                             const std::string& requestID) = 0;
  virtual void InvalidateStreamingSession() = 0;
};

}  // namespace ombrel::engine
