#include "app/vision/focus_capture_start.h"

#include "app/profiles/profile.h"
#include "app/vision/focus_capture.h"
#include "app/vision/vision_desktop_service.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/start/pipeline_tts_adapter.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::app {

namespace {

// The service's speech adapter in the handler's form.
class focusCaptureSpeech final : public vision::TTSService, public vision::responseTTSService {
 public:
  explicit focusCaptureSpeech(VoiceEngineService* svc) : adapter_(svc) {}
  base::Error Speak(const std::string& text) override { return adapter_.Speak(text); }
  base::Error SpeakResponse(const std::string& text) override { return adapter_.SpeakResponse(text); }
  base::Error Cancel() override { return adapter_.Cancel(); }

 private:
  pipelineTTSAdapter adapter_;
};

std::string activeProfileIDOf(const std::weak_ptr<engine::Pipeline>& weak) {
  auto p = weak.lock();
  return p ? std::string(base::TrimUnicodeSpace(p->GetState().ActiveProfileID)) : std::string();
}

vision::VisionRuntimeContext runtimeContext(VoiceEngineService& svc, const std::weak_ptr<engine::Pipeline>& weak) {
  std::optional<Profile> profile = svc.findProfileByIDOrActive(activeProfileIDOf(weak));
  if (!profile) return {};
  const ProfileIdentity identity = profileIdentityOf(*profile);
  vision::VisionRuntimeContext c;
  c.GameID = profileResolveGameID(&identity);
  c.GameName = visionProfileGameName(&identity);
  c.ProfileID = profile->ID;
  c.ProfileName = profile->Name;
  c.PersonalityID = profile->PersonalityID;
  c.PersonalityPrompt =
      getVisionPersonalityPrompt(svc.getPersonalityService().get(), svc.getGamePersonalities(), profile->PersonalityID);
  c.SpeechLocale = svc.selectedSpeechLocale();
  c.ResponseLocale = svc.engineStart().selectedResponseLocale(profile);
  return c;
}

}  // namespace

base::Result<vision::FocusContextCapture> captureFocusContext(
    const engine::Rect& selection, const std::optional<std::string>& activeProfileID,
    const std::function<std::optional<Profile>(const std::string&)>& getProfile, const CaptureWindowLister& list,
    const vision::CaptureWindowFunc& capture) {
  if (!activeProfileID || !getProfile) return base::Failf("active profile is unavailable");
  const std::string id(base::TrimUnicodeSpace(*activeProfileID));
  if (id.empty()) return base::Failf("active profile is required");
  std::optional<Profile> profile = getProfile(id);
  if (!profile) return base::Failf("active profile was not found");
  std::vector<captureWindowTarget> targets;
  if (list) {
    auto listed = list();
    if (!listed) return base::Fail(base::Wrap(listed.error(), "list linked game windows"));
    targets = std::move(*listed);
  }
  return captureFocusContextFromTargets(selection, targets, capture, *profile);
}

void InstallFocusCaptureStart(VoiceEngineService& svc, FocusCaptureWiring wiring) {
  auto overlay = std::make_shared<std::shared_ptr<webRegionOverlay>>();
  svc.setFocusCaptureStarter([wiring = std::move(wiring), overlay](VoiceEngineService& svc,
                                                                   const std::shared_ptr<engine::Pipeline>& pipeline) {
    if (!pipeline) return;
    std::weak_ptr<engine::Pipeline> weak = pipeline;
    // The first start makes the overlay; the native selector allows one selection at a time
    // for the whole process, and the overlay's request numbers run on across starts.
    if (!*overlay) *overlay = std::make_shared<webRegionOverlay>(wiring.selector);

    std::shared_ptr<vision::VisionGatewayHTTPClient> client;
    if (wiring.newVisionClient) {
      client = wiring.newVisionClient([weak] { return activeProfileIDOf(weak); },
                                      [weak] {
                                        auto p = weak.lock();
                                        return p ? p->GetGameID() : std::string();
                                      });
    }
    if (client) {
      client->SetRuntimeContextProvider([&svc, weak] { return runtimeContext(svc, weak); });
      if (wiring.setWatcherPlanner) wiring.setWatcherPlanner(WatcherPlannerOf(client));
    }

    vision::SniperDeps d;
    d.captureProvider = wiring.screen;
    d.gatewayClient = vision::FocusGatewayOf(client);
    d.tts = std::make_shared<focusCaptureSpeech>(&svc);
    d.overlay = *overlay;
    d.cursor = wiring.cursor;
    d.flashPause = wiring.flashPause;
    auto handler = std::make_shared<vision::SniperModeHandler>(std::move(d));
    handler->SetTelemetry(
        [&svc](const std::string& name, std::chrono::nanoseconds took) { svc.recordSniperTelemetry(name, took); });
    handler->SetThinkingFiller([weak]() -> std::function<void()> {
      auto p = weak.lock();
      return p ? p->StartThinkingFiller() : std::function<void()>();
    });
    if (svc.getActionLog()) handler->SetActionLogger(svc.getActionLog()->visualLogger());
    handler->SetFocusContextCapture(
        [&svc, weak, list = wiring.listTargets, capture = wiring.captureWindow](const engine::Rect& selection) {
          std::optional<std::string> active;
          if (auto p = weak.lock()) active = p->GetState().ActiveProfileID;
          auto profiles = svc.getProfileService();
          auto get = [profiles](const std::string& id) -> std::optional<Profile> {
            return profiles ? profiles->GetProfile(id) : std::nullopt;
          };
          return captureFocusContext(selection, active, get, list, capture);
        },
        wiring.newOCR ? wiring.newOCR() : nullptr);
    pipeline->SetSniperHandler(handler);
    base::Logf("[FocusCapture] handler ready gateway={}", client ? "ready" : "none");
  });
}

}  // namespace ombrel::app
