// The streaming side of an HTTPClient: its REST resolve as fallback, its feature-flag fetch
// and its token provider.
#pragma once

#include <memory>
#include <string>

#include "engine/gateway/http_client.h"
#include "engine/gateway/streaming_session.h"

namespace ombrel::gateway {

class HTTPClientRestSide final : public StreamingRestSide {
 public:
  explicit HTTPClientRestSide(std::shared_ptr<HTTPClient> client) : client_(std::move(client)) {}
  base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                         const ResolveRequest& req) override {
    return client_->ResolveIntent(ctx, req);
  }
  base::Result<std::map<std::string, bool>> FetchFeatureFlags(const base::Context& ctx) override {
    return client_->FetchFeatureFlags(ctx);
  }

 private:
  std::shared_ptr<HTTPClient> client_;
};

// Streaming for `client`, with its base URL, version text and token provider. Keeps the
// client alive for as long as it lives.
class HTTPStreaming {
 public:
  explicit HTTPStreaming(std::shared_ptr<HTTPClient> client, std::string extra_ca_file = "");
  StreamingSessions& sessions() { return *sessions_; }

 private:
  std::shared_ptr<HTTPClient> client_;
  HTTPClientRestSide rest_;
  std::unique_ptr<StreamingSessions> sessions_;
};

}  // namespace ombrel::gateway
