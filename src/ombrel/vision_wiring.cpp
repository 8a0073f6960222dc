#include "ombrel/vision_wiring.h"

#include <nlohmann/json.hpp>

#include "app/auth/api/base_url.h"
#include "app/auth/tokens/gateway_tokens.h"
#include "app/auth/service.h"
#include "app/personalities/personality_service.h"
#include "app/profiles/profile_store.h"
#include "app/shell/endpoints.h"
#include "app/vision/focus_capture_start.h"
#include "app/vision/profile_watcher_access.h"
#include "app/vision/vision_wiring.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "base/text/version.h"
#include "engine/vision/ocr_engine.h"
#include "engine/vision/screen_capture.h"
#include "engine/vision/vision_gateway_client.h"
#include "engine/vision/watcher/watcher_engine.h"
#include "engine/vision/window_capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/folders/folders.h"

namespace ombrel::program {
namespace {

// The account service as the vision client's token source: its tokens, and the signed-in
// user's ID, which the vision requests carry (the fake and the real tokens need not be JWTs).
class accountVisionTokens final : public gateway::TokenProvider,
                                  public gateway::RequestTokenRefresher,
                                  public vision::UserIDSource {
 public:
  explicit accountVisionTokens(app::AuthService& auth) : auth_(auth), tokens_(auth, auth) {}
  std::string AccessToken() override { return tokens_.AccessToken(); }
  base::Result<std::string> RefreshToken() override { return tokens_.RefreshToken(); }
  base::Result<std::string> RefreshTokenForRequest(const std::string& token, uint64_t generation) override {
    return tokens_.RefreshTokenForRequest(token, generation);
  }
  base::Result<uint64_t> RequestTokenGeneration(const std::string& token) override {
    return tokens_.RequestTokenGeneration(token);
  }
  std::string GetUserID() override { return auth_.GetUserID(); }

 private:
  app::AuthService& auth_;
  app::AuthGatewayTokens tokens_;
};

}  // namespace

void WireWatcherEngine(app::VoiceEngineService& voice, std::shared_ptr<app::ProfileService> profiles,
                       app::AuthService* auth, std::shared_ptr<app::PersonalityService> personalities) {
  voice.setWatcherEngineFactory([profiles, auth, personalities](app::VoiceEngineService& svc)
                                    -> std::shared_ptr<engine::VisionService> {
    vision::WatcherEngineOptions o;
    if (auto screen = vision::NewX11ScreenCaptureProvider()) {
      o.capture = std::shared_ptr<engine::ScreenCaptureProvider>(std::move(*screen));
    } else {
      base::Logf("[Vision] screen capture unavailable err={}", screen.error().Message());
    }
    if (auto windows = platform::capture::SharedX11WindowCapture()) {
      auto capturer = std::make_shared<vision::WindowCapturer>(std::move(*windows));
      o.captureWindow = [capturer](uint64_t window) { return capturer->CaptureWindowHWND(window); };
      o.captureWindowPart = [capturer](uint64_t w, const vision::WindowPartFunc& part) {
        return capturer->CaptureWindowPart(w, part);
      };
      o.windowShown = [capturer](uint64_t w) { return capturer->CheckShown(w); };
      // Watchers of one window started together stay within about a second of each other.
      o.sharedReadWindow = std::chrono::seconds(1);
      // Four frames of a 3840 x 2160 window, whatever the watchers and their windows.
      o.heldFrameBudget = size_t{128} << 20;
      o.releaseWindow = [capturer](uint64_t w) { capturer->ReleaseWindow(w); };
      o.askedDrawnWait = vision::kAskedDrawnWait;
    }
    o.ocr = std::shared_ptr<engine::OCRProvider>(vision::OcrEngine::ForLocale("en-US"));
    o.store = std::make_shared<vision::JSONWatcherStore>(std::make_shared<app::ProfileWatcherAccess>(profiles),
                                                         platform::ConfigDir() / "watchers-set-aside.jsonl");
    o.windowDetector = svc.getWindowDetector();
    o.emitEvent = [&svc](const std::string& name, const nlohmann::json& payload) { svc.emitEvent(name, payload); };
    auto engine = std::make_shared<vision::WatcherEngine>(std::move(o));

    if (auto idle = vision::NewX11UserIdleProvider()) {
      engine->SetUserIdleProvider(*idle);
    } else {
      base::Logf("[Vision] idle time unavailable err={}", idle.error().Message());
    }
    if (auth) {
      auto client = std::make_shared<vision::VisionGatewayHTTPClient>(
          app::runtimeGatewayURL(platform::ProcessEnv, app::BuildTimeEndpoints()),
          std::make_shared<accountVisionTokens>(*auth), nullptr, nullptr,
          std::make_shared<base::HttpClient>());
      client->SetAppVersion(std::string(base::VersionText()));
      engine->SetVisionClient(client);
    }
    engine->SetPersonalityProvider([profiles](const std::string& id) {
      std::optional<app::Profile> p = profiles->GetProfile(id);
      return p ? p->PersonalityID : std::string();
    });
    engine->SetPersonalityPromptProvider([&svc, personalities](const std::string&, const std::string& id) {
      return app::getVisionPersonalityPrompt(personalities.get(), svc.getGamePersonalities(), id);
    });
    // Watcher evaluations are action log entries with their images.
    if (svc.getActionLog()) engine->SetActionLogger(svc.getActionLog()->visualLogger());
    return engine;
  });
}

void WireFocusCapture(app::VoiceEngineService& voice, const app::WiredVision& vision, app::AuthService* auth) {
  app::FocusCaptureWiring w;
  w.setWatcherPlanner = [service = vision.service](std::shared_ptr<app::WatcherPlanner> planner) {
    service->setWatcherPlanner(std::move(planner));
  };
  w.selector = vision.selector;
  w.screen = vision.screen;
  w.listTargets = vision.listTargets;
  w.captureWindow = vision.captureWindow;
  w.cursor = vision.cursor;
  w.newOCR = [] { return std::shared_ptr<engine::OCRProvider>(vision::OcrEngine::ForLocale("en-US")); };
  if (auth) {
    w.newVisionClient = [auth](std::function<std::string()> profileID, std::function<std::string()> gameID) {
      auto client = std::make_shared<vision::VisionGatewayHTTPClient>(
          app::runtimeGatewayURL(platform::ProcessEnv, app::BuildTimeEndpoints()),
          std::make_shared<accountVisionTokens>(*auth), std::move(profileID), std::move(gameID),
          std::make_shared<base::HttpClient>());
      client->SetAppVersion(std::string(base::VersionText()));
      return client;
    };
  }
  app::InstallFocusCaptureStart(voice, std::move(w));
}

}  // namespace ombrel::program
