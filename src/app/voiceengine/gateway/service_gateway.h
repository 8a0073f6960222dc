// The AI gateway of the voice engine service, an object of its own: the service's one gateway
// client, the streaming-status monitor that keeps its feature answer fresh while the engine
// runs, the clarification operations handed to the running pipeline, and the UI's
// starter-command operations. It owns the client slot and the monitor's state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/voiceengine/gateway/gateway_state.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_links.h"
#include "engine/gateway/streaming/streaming_status.h"

namespace ombrel::gateway {
class HTTPClient;
}

namespace ombrel::app {

class ServiceEvents;

class ServiceGateway : private StreamingStatusState,  // gateway_state.h
                       public StartGateway {          // start/start_links.h
 public:
  ServiceGateway(ServiceShared& shared, ServiceEvents& events) : shared_(shared), events_(events) {}
  ServiceGateway(const ServiceGateway&) = delete;
  ServiceGateway& operator=(const ServiceGateway&) = delete;

  // --- The gateway client (gateway_client_manager.cpp) ---
  // The service's gateway client for the resolved URL, made when missing or when its URL
  // changed. Refuses a URL that would carry the bearer token in the clear.
  base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient() override;
  // The engine start's client and its URL; the runtime reset's clear.
  void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL) override;
  std::shared_ptr<gateway::Client> currentGatewayClient() override;
  // What is made lazily beside the client shares its slot's lock.
  GatewayClientSlot& clientSlot() { return clients_; }

  // --- Streaming status (streaming_status.cpp) ---
  // Ends the previous monitor and starts one for this client; the caller holds mu. The monitor
  // ends with cancelStreamingMonitorLocked (the runtime reset) or when the client is replaced.
  void startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client) override;
  void cancelStreamingMonitorLocked() override;
  gateway::StreamingStatus GetStreamingStatus();
  std::optional<std::vector<engine::StreamingQuestion>> PendingStreamingQuestions();  // none while stopped
  base::Error SubmitStreamingClarification(const std::string& clarificationID, const std::string& answer);
  base::Error CancelStreamingRequest(const std::string& requestID);
  base::Error CancelStreamingClarification(const std::string& clarificationID);
  base::Error ArmStreamingClarification(const std::string& clarificationID);

  // --- Starter commands (starter_operations.cpp) ---
  base::Result<StarterGenerationResult> GenerateStarterCommands(const std::string& profileID);
  bool CancelStarterGeneration();
  void RecordStarterGuideDisplayed();

 private:
  void runStreamingMonitor(std::shared_ptr<gateway::HTTPClient> client, base::Context ctx);
  bool isServiceGatewayClient(const std::shared_ptr<gateway::HTTPClient>& client);
  // The running pipeline, read under mu.
  std::shared_ptr<engine::Pipeline> runningPipeline();

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  ServiceEvents& events_;
  GatewayClientSlot clients_;
};

}  // namespace ombrel::app
