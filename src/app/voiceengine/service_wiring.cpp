// The wiring setters, and the callbacks several of them hand back to the other service so that
// it can reach the voice engine without holding a reference to it.
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/unicode.h"

namespace ombrel::app {

void VoiceEngineService::SetCacheService(std::shared_ptr<engineCacheService> service) {
  cacheService = std::move(service);
  if (cacheService) {
    cacheService->SetGuidedCommandDisarmer([this](const std::string& reason) { disarmGuidedCommand(reason); });
  }
}

void VoiceEngineService::SetActionLogService(std::shared_ptr<engineActionLog> service) {
  actionLog = std::move(service);
  if (!actionLog) return;
  actionLog->setProfileContextProvider([this] { return activeProfileContext(); });
  actionLog->setGameContextProvider([this](const std::string& id) { return profileGameContext(id); });
}

void VoiceEngineService::SetCorrectionService(std::shared_ptr<engineCorrectionService> service) {
  correction = std::move(service);
  if (!correction) return;
  correction->setSpeechLocaleProvider([this] { return selectedSpeechLocale(); });
  correction->setCorrectionPolicyProvider([this] { return correctionPolicy(); });
  correction->setCorrectionPolicyMutationGate(
      [this](const std::string& contextID, const std::string& policyID, const std::function<void()>& action) {
        return correctionPolicyMutation(contextID, policyID, action);
      });
}

void VoiceEngineService::SetBindingService(std::shared_ptr<bindings::BindingService> service) {
  bindingSvc = std::move(service);
}

void VoiceEngineService::SetPersonalityService(std::shared_ptr<PersonalityService> service) {
  personalityService = std::move(service);
}

void VoiceEngineService::SetVisionService(std::shared_ptr<engineVisionDesktopService> service) {
  visionDesktopService = std::move(service);
  if (visionDesktopService) visionDesktopService->setFocusCaptureRefresh([this] { refreshFocusCapture(); });
}

void VoiceEngineService::SetTelemetryService(std::shared_ptr<DebugTelemetryService> service) {
  events_.setTelemetryService(std::move(service));
}

void VoiceEngineService::setProductAnalytics(std::shared_ptr<engineProductAnalytics> analytics) {
  productAnalytics = std::move(analytics);
}
void VoiceEngineService::setAnonymousStatistics(MilestoneRecorder record) { anonymousStatistics = std::move(record); }
void VoiceEngineService::setAcquisition(engineAcquisitionRecorder record) { acquisition = std::move(record); }
void VoiceEngineService::setEngineStateObserver(std::function<void(const std::string&)> observer) {
  engineStateObserver = std::move(observer);
}
void VoiceEngineService::setNotificationService(std::shared_ptr<NotificationService> service) {
  notificationService = std::move(service);
}
void VoiceEngineService::setStarterGenerator(std::shared_ptr<StarterGenerator> generator) {
  starterGenerator = std::move(generator);
}
void VoiceEngineService::setManualCommandIndexService(std::shared_ptr<ManualCommandIndexService> service) {
  manualIndexService = std::move(service);
}

void VoiceEngineService::setApplication(App* application) { app = application; }
void VoiceEngineService::setProfileMutations(std::shared_ptr<engineProfileMutations> mutations) {
  profiles_.setProfileMutations(std::move(mutations));
}
void VoiceEngineService::setProfileCoordinator(std::shared_ptr<watcherProfileCoordinator> coordinator) {
  profiles_.setProfileCoordinator(std::move(coordinator));
}
void VoiceEngineService::setSystemChatSink(std::shared_ptr<engine::SystemChatSink> sink) {
  engineStart_.setSystemChatSink(std::move(sink));
}
void VoiceEngineService::setGameConfigs(GameConfigLookup lookup) { gameConfigs = std::move(lookup); }
void VoiceEngineService::setGamePersonalities(GamePersonalityLookup lookup) {
  profiles_.setGamePersonalities(std::move(lookup));
}
void VoiceEngineService::setFillerQualification(std::shared_ptr<engineFillerQualification> diagnostics,
                                                std::shared_ptr<engineFillerQualification> admitted) {
  fillerQualificationDiagnostics = std::move(diagnostics);
  fillerQualification = std::move(admitted);
}

// --- The callbacks ---

void VoiceEngineService::disarmGuidedCommand(const std::string& reason) {
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(mu);
    running = pipeline;
  }
  if (running) running->DisarmGuidedCommand(reason);
}

std::tuple<std::string, std::string, std::string> VoiceEngineService::activeProfileContext() {
  auto profile = findProfileByIDOrActive("");
  if (!profile) return {};
  return {profile->ID, profile->Name, profile->ActiveBindingSetID};
}

std::pair<std::string, std::string> VoiceEngineService::profileGameContext(const std::string& profileID) {
  if (!profileService || profileID.empty()) return {};
  auto profile = profileService->GetProfile(profileID);
  if (!profile || profile->ID != profileID) return {};
  return {profile->GameID, profile->Game};
}

std::pair<std::string, std::string> VoiceEngineService::correctionPolicy() {
  std::shared_ptr<engine::Pipeline> running = currentPublishedPipeline();
  if (!running) return {};
  const gateway::ResolvePolicySnapshot snapshot = running->CurrentResolvePolicySnapshot();
  return {snapshot.InputContextID, snapshot.InputPolicyID};
}

bool VoiceEngineService::correctionPolicyMutation(const std::string& inputContextID,
                                                  const std::string& inputPolicyID,
                                                  const std::function<void()>& action) {
  std::shared_ptr<engine::Pipeline> running = currentPublishedPipeline();
  if (!running) return false;
  return running->WithCurrentInputAuthority(inputContextID, inputPolicyID, action);
}

void VoiceEngineService::refreshFocusCapture() {
  std::lock_guard lk(mu);
  profiles_.applySniperProfileLocked(findProfileByIDOrActive(""));
}

void VoiceEngineService::setWatcherEngineFactory(
    std::function<std::shared_ptr<engine::VisionService>(VoiceEngineService&)> make) {
  newWatcherEngine = std::move(make);
}
void VoiceEngineService::setFocusCaptureStarter(
    std::function<void(VoiceEngineService&, const std::shared_ptr<engine::Pipeline>&)> start) {
  startFocusCapture = std::move(start);
}
void VoiceEngineService::setResolveActivityObserver(std::function<void(bool active)> observer) {
  events_.resolveActivity().SetObserver(std::move(observer));
}

}  // namespace ombrel::app
