// HTTPClient: the AI gateway client. Every REST operation passes through one request routine
// with the token rules (a request-carried token, or the provider's with one re-validation
// after a 401), the resolve budget header, and GatewayError for every reply outside 2xx. The
// client also owns the streaming session (streaming/streaming_session.h), which falls back to
// its REST resolve. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "engine/gateway/client.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/records/records.h"
#include "engine/gateway/request_context.h"
#include "engine/gateway/streaming/streaming_session.h"
#include "engine/gateway/token_provider.h"
#include "engine/interfaces/gateway_capabilities.h"

namespace ombrel::gateway {

struct Config {
  std::string BaseURL{};
  int TimeoutSeconds = 40;
  int MaxHistoryEntries = 20;
  int MaxChatTokens = 4000;
  std::string AppVersion{};
};

Config DefaultConfig();

// Milliseconds for "X-Ombrel-Resolve-Budget-Ms": what is left until the deadline, rounded
// toward zero and capped at 40000; none when less than 1 ms is left.
std::optional<int64_t> resolveBudgetMs(base::Context::TimePoint deadline,
                                       base::Context::TimePoint now);

// The reply timings header: a JSON object of stage name to milliseconds; none when blank,
// not JSON or empty.
std::optional<std::map<std::string, int64_t>> parseResolveTimingsHeader(std::string_view text);

// A body ready to send: its bytes and whether it is a resolve request.
struct RequestBody {
  std::string bytes;
  bool resolve = false;
};

// What a creator may set beyond Config: the streaming session's clock, timings and limits,
// and an authority trusted beside the system's (tests).
struct HTTPClientOptions {
  base::Clock* clock = nullptr;  // the system clock when null
  StreamingTimings streaming_timings{};
  StreamingLimits streaming_limits{};
  // A PEM file of certificates trusted beside the system's store, by the streaming session
  // and by the transport NewHTTPClient makes.
  std::string extra_ca_file{};
};

class HTTPClient : public Client,
                   public StreamingClient,
                   public engine::gatewayRequestAccessTokenProvider,
                   public engine::resolveEnrichmentGateway,
                   public engine::ttsVariantGateway,
                   public engine::resolvePolicyGateway,
                   public engine::streamingSessionGateway {
 public:
  // http is the transport (a base::HttpClient in the product; a fake in tests).
  HTTPClient(Config cfg, std::shared_ptr<TokenProvider> tokens,
             std::shared_ptr<base::HttpDoer> http, HTTPClientOptions opts = {});
  // Closes the streaming session and joins its tasks.
  ~HTTPClient() override;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  const Config& config() const { return cfg_; }

  // Client
  base::Result<TTSAudioResponse> GenerateTTSAudio(const base::Context& ctx,
                                                  const TTSGenerateRequest& req) override;
  base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                         const ResolveRequest& req) override;
  base::Result<AIResponse> ResolveSystem(const base::Context& ctx,
                                         const SystemRequest& req) override;
  base::Error SubmitCorrection(const base::Context& ctx, const CorrectionRequest& req) override;

  // Capabilities
  std::string RequestAccessToken() override;
  base::Result<ResolveEnrichmentResponse> ResolveEnrichment(
      const base::Context& ctx, const ResolveEnrichmentRequest& req) override;
  base::Result<TTSVariantsResponse> GenerateTTSVariants(const base::Context& ctx,
                                                        const TTSVariantsRequest& req) override;

  // Further operations
  base::Result<TestResponse> TestPersonality(const base::Context& ctx, const TestRequest& req);
  base::Result<ResolvePolicySnapshot> FetchResolvePolicy(const base::Context& ctx,
                                                         ResolvePolicyRequest req) override;
  base::Result<AssetManifest> FetchAssetManifest(const base::Context& ctx);
  // The gateway's feature flags ("/features").
  base::Result<std::map<std::string, bool>> FetchFeatureFlags(const base::Context& ctx);

  // Streaming (StreamingClient and the policy around it).
  base::Result<AIResponse> ResolveIntentStream(const base::Context& ctx, const ResolveRequest& req,
                                               const StreamEventCallback& callback) override;
  base::Error CancelStreamingRequest(const base::Context& ctx,
                                     const std::string& request_id) override;
  void SetStreamingPreference(std::string_view preference);
  ::ombrel::gateway::StreamingStatus StreamingStatus();
  base::Error RefreshStreamingFeatures(const base::Context& ctx);
  void CloseStreaming();
  void InvalidateStreamingSession() override;
  void SetStreamingInterruptedHandler(std::function<void()> handler);

  // The generic request: the 2xx reply body, or the failure. headers receives the reply's
  // headers when given. Used by every operation, the streaming session's included.
  base::Result<std::string> doRequest(const base::Context& ctx, std::string_view method,
                                      const std::string& url, const RequestBody* body,
                                      std::vector<base::HttpHeader>* headers = nullptr);

 private:
  base::Result<base::HttpResponse> sendJSON(const base::Context& ctx, std::string_view method,
                                            const std::string& url, const RequestBody* body,
                                            const std::string& token,
                                            const std::string& app_version);

  class RestSide;

  Config cfg_;
  std::shared_ptr<TokenProvider> tokens_;
  std::shared_ptr<base::HttpDoer> http_;
  std::unique_ptr<RestSide> rest_side_;
  // Last: it is closed, and its tasks joined, before what it calls into goes away.
  std::unique_ptr<StreamingSessions> streaming_;
};

// The product client: a curl transport with the configured time limit.
std::shared_ptr<HTTPClient> NewHTTPClient(Config cfg, std::shared_ptr<TokenProvider> tokens,
                                          HTTPClientOptions opts = {});

}  // namespace ombrel::gateway
