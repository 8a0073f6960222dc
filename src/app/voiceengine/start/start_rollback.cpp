// Undoing a start: one component closed during a rollback, and the runtime reset that a
// failed start and every stop run.
#include "app/voiceengine/voice_engine_service.h"
#include "app/commands/manual_index_service.h"
#include "base/log.h"
#include "base/quote.h"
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
  s_.profiles().cancelResolvePolicyRefreshLocked();
  stopVariantRefresherLocked();
  s_.gateway_.cancelStreamingMonitorLocked();
  if (auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(s_.currentGatewayClient())) http->CloseStreaming();
  setPipelineLocked(nullptr);
  s_.modes_.forgetOnboardingAutoStartLocked();
  if (s_.manualIndexService) s_.manualIndexService->setActiveResolver(nullptr);
  base::Error closeErr;
  if (fastTrackResolver) closeErr = fastTrackResolver->Close();
  if (!closeErr) {
    // The cache service reads and changes the files through the store alone until the next
    // start: holding the stopped resolver would keep its learned cache in memory beside the
    // next start's.
    if (s_.cacheService) s_.cacheService->setEngineCaches(nullptr, nullptr, cacheStore);
    s_.resolver.reset();
    fastTrackResolver.reset();
    cacheStore.reset();
  }
  s_.pttManager.reset();
  s_.systemPttManager.reset();
  s_.sniperPttManager.reset();
  s_.seqCommandExecutor.reset();
  s_.vjoy.reset();
  s_.hidhide.reset();
  s_.setActiveTTSLocked(nullptr, "");
  s_.activeSTTModel.clear();
  s_.activeSTTLanguage.clear();
  s_.setGatewayClientLocked(nullptr, "");
  if (closeErr) return base::Wrap(closeErr, "close private resolver cache");
  return {};
}

}  // namespace ombrel::app
