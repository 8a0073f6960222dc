// The state records of the service's AI-gateway client and of the streaming-status monitor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/gateway/client.h"

namespace ombrel::app {

// Guarded by gatewayMu (written under mu by starts and resets); gatewayMu is a leaf.
struct GatewayClientState {
  std::mutex gatewayMu;
  std::shared_ptr<gateway::Client> gatewayClient;
  std::string gatewayClientBaseURL;
};

struct StreamingStatusState {
  // Ends the running monitor; guarded by mu.
  std::function<void()> streamingMonitorCancel;
  // The streaming monitor's pace.
  std::chrono::nanoseconds streamingStatusInterval = std::chrono::seconds(60);
  std::chrono::nanoseconds streamingFeaturesInterval = std::chrono::seconds(180);
  std::chrono::nanoseconds streamingFeaturesFetchLimit = std::chrono::seconds(5);
};

}  // namespace ombrel::app
