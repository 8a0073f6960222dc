// Streaming status: while the engine runs, one monitor task keeps the gateway client's feature
// answer fresh (every 180 s while signed in, 5 s per fetch), passes the user's preference on,
// turns the pipeline's streaming responses on or off to match and tells the UI once a minute.
// The clarification operations hand the UI's answers to the pipeline.
#include "app/shell/bridge/bridge_args.h"

#include <nlohmann/json.hpp>
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/gateway/service_gateway.h"
#include "base/text/unicode.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/request_context.h"

namespace ombrel::app {
namespace {

constexpr size_t kClarificationAnswerLimit = 1000;

nlohmann::json statusJson(const gateway::StreamingStatus& status) {
  auto j = RecordJson(status);
  return j ? *j : nlohmann::json::object();
}

}  // namespace

void ServiceGateway::startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client) {
  cancelStreamingMonitorLocked();
  if (!client) return;
  base::CancelableContext monitor = base::WithCancel(base::Context::Background());
  streamingMonitorCancel = monitor.cancel;
  if (shared_.settingsService)
    client->SetStreamingPreference(shared_.settingsService->GetSettings().Engine.StreamingResponses);
  shared_.runDetached([this, client, ctx = monitor.ctx] { runStreamingMonitor(client, ctx); });
}

void ServiceGateway::cancelStreamingMonitorLocked() {
  if (streamingMonitorCancel) streamingMonitorCancel();
  streamingMonitorCancel = nullptr;
}

std::shared_ptr<engine::Pipeline> ServiceGateway::runningPipeline() {
  std::lock_guard lk(shared_.mu);
  return shared_.pipeline;
}

bool ServiceGateway::isServiceGatewayClient(const std::shared_ptr<gateway::HTTPClient>& client) {
  std::shared_ptr<gateway::Client> current = currentGatewayClient();
  return current && current.get() == static_cast<gateway::Client*>(client.get());
}

void ServiceGateway::runStreamingMonitor(std::shared_ptr<gateway::HTTPClient> client, base::Context ctx) {
  std::weak_ptr<gateway::HTTPClient> weak = client;
  client->SetStreamingInterruptedHandler([this, weak] {
    std::shared_ptr<gateway::HTTPClient> c = weak.lock();
    if (!c) return;
    {
      std::lock_guard lk(shared_.mu);
      if (isServiceGatewayClient(c) && shared_.pipeline && !c->StreamingStatus().Enabled) {
        shared_.pipeline->SetStreamingResponsesEnabled(false);
      }
    }
    events_.emitEvent("streaming-status", statusJson(c->StreamingStatus()));
  });
  std::string lastToken;
  auto nextRefresh = std::chrono::steady_clock::now();
  for (;;) {
    const std::string token = client->RequestAccessToken();
    if (token != lastToken) {  // another account (or none): what the server said no longer holds
      client->CloseStreaming();
      nextRefresh = std::chrono::steady_clock::now();
    }
    lastToken = token;
    if (!token.empty() && std::chrono::steady_clock::now() >= nextRefresh) {
      base::CancelableContext fetch =
          base::WithTimeout(gateway::WithRequestAccessToken(ctx, token), streamingFeaturesFetchLimit);
      static_cast<void>(client->RefreshStreamingFeatures(fetch.ctx));
      fetch.cancel();
      nextRefresh = std::chrono::steady_clock::now() + streamingFeaturesInterval;
    }
    gateway::StreamingStatus status;
    {
      std::lock_guard lk(shared_.mu);
      if (!isServiceGatewayClient(client) || ctx.IsDone()) return;
      if (shared_.settingsService)
        client->SetStreamingPreference(shared_.settingsService->GetSettings().Engine.StreamingResponses);
      status = client->StreamingStatus();
      if (shared_.pipeline) shared_.pipeline->SetStreamingResponsesEnabled(status.Enabled);
    }
    events_.emitEvent("streaming-status", statusJson(status));
    if (ctx.WaitFor(streamingStatusInterval)) return;
  }
}

gateway::StreamingStatus ServiceGateway::GetStreamingStatus() {
  std::lock_guard lk(shared_.mu);
  auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(currentGatewayClient());
  if (http) return http->StreamingStatus();
  gateway::StreamingStatus status;
  status.Preference =
      shared_.settingsService ? shared_.settingsService->GetSettings().Engine.StreamingResponses : "default";
  return status;
}

std::optional<std::vector<engine::StreamingQuestion>> ServiceGateway::PendingStreamingQuestions() {
  std::shared_ptr<engine::Pipeline> running = runningPipeline();
  if (!running) return std::nullopt;
  return running->PendingStreamingQuestions();
}

base::Error ServiceGateway::SubmitStreamingClarification(const std::string& clarificationID,
                                                         const std::string& answer) {
  const std::string text(base::TrimUnicodeSpace(answer));
  if (text.empty() || !base::IsValidUtf8(text) || text.size() > kClarificationAnswerLimit) {
    return base::Error::New("clarification answer must contain at most 1000 UTF-8 bytes");
  }
  std::shared_ptr<engine::Pipeline> running = runningPipeline();
  if (!running) return base::Error::New("voice engine is not running");
  return running->SubmitStreamingClarification(clarificationID, text);
}

base::Error ServiceGateway::CancelStreamingRequest(const std::string& requestID) {
  std::shared_ptr<engine::Pipeline> running = runningPipeline();
  if (!running) return base::Error::New("voice engine is not running");
  return running->CancelStreamingRequest(requestID);
}

base::Error ServiceGateway::CancelStreamingClarification(const std::string& clarificationID) {
  std::shared_ptr<engine::Pipeline> running = runningPipeline();
  if (!running) return base::Error::New("voice engine is not running");
  return running->CancelStreamingClarification(clarificationID);
}

base::Error ServiceGateway::ArmStreamingClarification(const std::string& clarificationID) {
  std::shared_ptr<engine::Pipeline> running = runningPipeline();
  if (!running) return base::Error::New("voice engine is not running");
  return running->ArmStreamingClarification(clarificationID);
}

}  // namespace ombrel::app
