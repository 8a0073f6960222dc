// The reads every part of the service makes of the shared record.
#include "app/commands/manual_index_service.h"
#include "app/shell/endpoints.h"
#include "app/voiceengine/service_state.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {
namespace {

// The ID findProfileByIDOrActive looks up.
std::string profileIDOrActive(engineProfileSource& store, const std::shared_ptr<engine::Pipeline>& running,
                              const std::string& id) {
  std::string wanted = id;
  if (wanted.empty() && running) wanted = std::string(base::TrimUnicodeSpace(running->GetState().ActiveProfileID));
  // The one profile is copied, not every profile the store lists: a large one is megabytes.
  if (wanted.empty()) wanted = store.ActiveProfileID();
  return wanted;
}

}  // namespace

std::filesystem::path ServiceShared::configDir() const {
  return configDirOverride ? *configDirOverride : platform::ConfigDir(env);
}

std::string ServiceShared::resolveGatewayURL() const { return runtimeGatewayURL(env, buildEndpoints); }

std::string ServiceShared::selectedSpeechLocale() {
  const std::string language = settingsService ? settingsService->GetSettings().Engine.Language : std::string();
  return speechlang::Locale(language);
}

std::shared_ptr<engine::Pipeline> ServiceShared::currentPublishedPipeline() const { return publishedPipeline.load(); }

std::shared_ptr<engine::TTSEngine> ServiceShared::activeTTS() {
  std::lock_guard lk(activeTTSMu);
  return activeTTSEngine;
}

std::string ServiceShared::activeRuntimeVoiceID() {
  std::lock_guard lk(activeTTSMu);
  return activeVoiceID;
}

void ServiceShared::setActiveTTSLocked(std::shared_ptr<engine::TTSEngine> engine, std::string voiceID) {
  std::lock_guard lk(activeTTSMu);
  activeTTSEngine = std::move(engine);
  activeVoiceID = std::move(voiceID);
}

std::optional<Profile> ServiceShared::findProfileByIDOrActive(const std::string& id) {
  if (!profileService) return std::nullopt;
  // The published pointer: callers of other components call this without mu.
  const std::string wanted = profileIDOrActive(*profileService, id.empty() ? currentPublishedPipeline() : nullptr, id);
  if (wanted.empty()) return std::nullopt;
  return profileService->GetProfile(wanted);
}

std::optional<Profile> ServiceShared::findProfileWithoutCommandsByIDOrActive(const std::string& id) {
  if (!profileService) return std::nullopt;
  const std::string wanted = profileIDOrActive(*profileService, id.empty() ? currentPublishedPipeline() : nullptr, id);
  if (wanted.empty()) return std::nullopt;
  return profileService->GetProfileWithoutCommands(wanted);
}

std::optional<Profile> ServiceShared::findProfileToApplyByIDOrActive(const std::string& id) {
  if (manualIndexService && manualIndexService->readsProfileCommands()) {
    return findProfileWithoutCommandsByIDOrActive(id);
  }
  return findProfileByIDOrActive(id);
}

}  // namespace ombrel::app
