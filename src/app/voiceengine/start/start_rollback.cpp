// Undoing a start: one component closed during a rollback, and the runtime reset that a
// failed start and every stop run.
#include "app/voiceengine/voice_engine_service.h"
#include "app/commands/manual_index_service.h"
#include "base/log.h"
#include "base/quote.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {

base::Error VoiceEngineService::closeStartLockedComponent(std::string_view name,
                                                          const std::function<base::Error()>& close) {
  if (!close) return {};
  base::Logf("[VoiceEngine] start rollback component={}", base::Quote(name));
  if (base::Error err = close()) {
    base::Logf("[VoiceEngine] start rollback_failed component={} err={}", base::Quote(name), err.Message());
    return base::Wrapf(std::move(err), "close {}", name);
  }
  base::Logf("[VoiceEngine] start rollback_done component={}", base::Quote(name));
  return {};
}

base::Error VoiceEngineService::ensureAudioContextReady(const platform::AudioContext* audio, std::string_view label) {
  if (audio) return {};
  return base::Error::Format("{} audio context not initialized", label);
}

base::Error VoiceEngineService::clearVoiceRuntimeStateLocked() {
  cancelResolvePolicyRefreshLocked();
  stopVariantRefresherLocked();
  if (streamingMonitorCancel) {
    streamingMonitorCancel();
    streamingMonitorCancel = nullptr;
  }
  if (auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(currentGatewayClient())) http->CloseStreaming();
  setPipelineLocked(nullptr);
  onboardingCaptureAutoStarted = false;
  if (manualIndexService) manualIndexService->setActiveResolver(nullptr);
  base::Error closeErr;
  if (fastTrackResolver) closeErr = fastTrackResolver->Close();
  if (!closeErr) {
    resolver.reset();
    fastTrackResolver.reset();
    cacheStore.reset();
  }
  pttManager.reset();
  systemPttManager.reset();
  sniperPttManager.reset();
  seqCommandExecutor.reset();
  vjoy.reset();
  hidhide.reset();
  setActiveTTSLocked(nullptr, "");
  activeSTTModel.clear();
  activeSTTLanguage.clear();
  setGatewayClientLocked(nullptr, "");
  if (closeErr) return base::Wrap(closeErr, "close private resolver cache");
  return {};
}

}  // namespace ombrel::app
