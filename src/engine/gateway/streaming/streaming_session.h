// The gateway client's streaming side: the streaming policy (preference and feature flags),
// one websocket session per access token with its reader, heartbeat and feature-expiry
// watcher, and the resolution of commands over it with the REST resolve as fallback.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/records/records.h"
#include "engine/gateway/streaming/streaming_client.h"
#include "engine/gateway/streaming/streaming_event.h"
#include "engine/gateway/streaming/streaming_proxy.h"
#include "engine/gateway/streaming/streaming_status.h"
#include "engine/gateway/token_provider.h"

namespace ombrel::gateway {

// What the streaming side needs of the REST side of the client.
class StreamingRestSide {
 public:
  virtual ~StreamingRestSide() = default;
  // The REST resolve, with the client's token rules.
  virtual base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                                 const ResolveRequest& req) = 0;
  // GET of the base URL (trailing "/" removed) + "/features": keys to booleans.
  virtual base::Result<std::map<std::string, bool>> FetchFeatureFlags(
      const base::Context& ctx) = 0;
};

struct StreamingTimings {
  std::chrono::nanoseconds handshake = std::chrono::seconds(5);
  std::chrono::nanoseconds ready = std::chrono::seconds(5);
  std::chrono::nanoseconds read = std::chrono::seconds(120);
  std::chrono::nanoseconds heartbeat = std::chrono::seconds(30);
  std::chrono::nanoseconds write = std::chrono::seconds(5);
  std::chrono::nanoseconds request = std::chrono::seconds(120);
  std::chrono::nanoseconds feature_validity = std::chrono::seconds(300);
};

struct StreamingLimits {
  size_t concurrent = 8;            // pending requests on one connection
  size_t lifetime = 4096;           // request IDs one connection admits in its life
};

struct StreamingOptions {
  std::string base_url;
  std::string app_version;
  TokenProvider* tokens = nullptr;    // required; RequestTokenRefresher is asked for
  StreamingRestSide* rest = nullptr;  // required
  base::Clock* clock = nullptr;       // the system clock when null
  StreamingTimings timings{};
  StreamingLimits limits{};
  // PEM certificates trusted beside the system's store (tests); peers are always verified.
  std::string extra_ca_file;
  // Where the proxy variables are read; the process environment when null.
  EnvLookup env;
};

class StreamingSessions final : public StreamingClient {
 public:
  explicit StreamingSessions(StreamingOptions opts);
  // Closes the session and joins every task it started.
  ~StreamingSessions() override;
  StreamingSessions(const StreamingSessions&) = delete;
  StreamingSessions& operator=(const StreamingSessions&) = delete;

  void SetStreamingPreference(std::string_view preference);
  ::ombrel::gateway::StreamingStatus StreamingStatus();
  base::Error RefreshStreamingFeatures(const base::Context& ctx);
  void CloseStreaming();
  void InvalidateStreamingSession();
  void SetStreamingInterruptedHandler(std::function<void()> handler);

  base::Result<AIResponse> ResolveIntentStream(const base::Context& ctx, const ResolveRequest& req,
                                               const StreamEventCallback& callback) override;
  base::Error CancelStreamingRequest(const base::Context& ctx, const std::string& request_id);

  // The provider's token, trimmed.
  std::string RequestAccessToken();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::gateway
