// Undoing a start: one component closed during a rollback, and the runtime reset that a
// failed start and every stop run.
#include "app/voiceengine/start/engine_start.h"
#include "app/commands/manual_index_service.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {

base::Error EngineStart::closeStartLockedComponent(std::string_view name, const std::function<base::Error()>& close) {
  if (!close) return {};
  base::Logf("[VoiceEngine] start rollback component={}", base::Quote(name));
  if (base::Error err = close()) {
    base::Logf("[VoiceEngine] start rollback_failed component={} err={}", base::Quote(name), err.Message());
    return base::Wrapf(std::move(err), "close {}", name);
  }
  base::Logf("[VoiceEngine] start rollback_done component={}", base::Quote(name));
  return {};
}

base::Error EngineStart::ensureAudioContextReady(const platform::AudioContext* audio, std::string_view label) {
  if (audio) return {};
  return base::Error::Format("{} audio context not initialized", label);
}

base::Error EngineStart::clearVoiceRuntimeStateLocked() {
  profiles_->cancelResolvePolicyRefreshLocked();
  stopVariantRefresherLocked();
  gateway_->cancelStreamingMonitorLocked();
  if (auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(gateway_->currentGatewayClient()))
    http->CloseStreaming();
  setPipelineLocked(nullptr);
  modes_->forgetOnboardingAutoStartLocked();
  if (shared_.manualIndexService) shared_.manualIndexService->setActiveResolver(nullptr);
  base::Error closeErr;
  if (fastTrackResolver) closeErr = fastTrackResolver->Close();
  if (!closeErr) {
    // The cache service reads and changes the files through the store alone until the next
    // start: holding the stopped resolver would keep its learned cache in memory beside the
    // next start's.
    if (shared_.cacheService) shared_.cacheService->setEngineCaches(nullptr, nullptr, cacheStore);
    shared_.resolver.reset();
    fastTrackResolver.reset();
    cacheStore.reset();
  }
  shared_.pttManager.reset();
  shared_.systemPttManager.reset();
  shared_.sniperPttManager.reset();
  shared_.seqCommandExecutor.reset();
  shared_.vjoy.reset();
  shared_.hidhide.reset();
  shared_.setActiveTTSLocked(nullptr, "");
  shared_.activeSTTModel.clear();
  shared_.activeSTTLanguage.clear();
  gateway_->setGatewayClientLocked(nullptr, "");
  if (closeErr) return base::Wrap(closeErr, "close private resolver cache");
  return {};
}

}  // namespace ombrel::app
