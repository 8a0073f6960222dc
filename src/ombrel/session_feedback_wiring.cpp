#include "ombrel/session_feedback_wiring.h"

#include <nlohmann/json.hpp>

#include "app/sessionfeedback/bridge/session_feedback_bindings.h"
#include "app/shell/endpoints.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "base/text/version.h"
#include "ombrel/services.h"
#include "platform/folders/folders.h"
#include "platform/shell/single_instance.h"

namespace ombrel::program {

std::unique_ptr<app::SessionFeedbackService> NewApplicationSessionFeedback(Services& s) {
  app::SessionFeedbackOptions o;
  o.statePath = platform::ConfigDir() / app::kSessionFeedbackFile;
  o.version = std::string(base::VersionText());
  o.transport = app::NewHTTPSessionFeedbackTransport(
      app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints()), o.version,
      [&s] { return s.auth->AccessToken(); }, std::make_shared<base::HttpClient>());
  o.env = platform::ProcessEnv;
  o.owner = [&s] { return s.actionLog->currentOwnerID(); };
  return std::make_unique<app::SessionFeedbackService>(std::move(o));
}

void ConfigureSessionFeedback(Services& s) {
  app::SessionFeedbackCallbacks cb;
  cb.onboarding = [&s] { return s.settings->GetSettings().SetupState == "configured"; };
  cb.context = [&s] {
    app::sessionFeedbackContext c;
    const std::string active = s.voiceEngine->GetState().ActiveProfileID;
    for (const app::Profile& p : s.profiles->GetProfiles()) {
      if (!active.empty() && p.ID == active) c.GameID = p.GameID;
    }
    if (active.empty()) c.GameID = "unknown";
    const app::Settings settings = s.settings->GetSettings();
    c.SpeechLocale = settings.Engine.Language;
    c.TTSEnabled = !base::TrimUnicodeSpace(settings.Voice.VoiceID).empty();
    return c;
  };
  cb.show = app::SessionFeedbackPromptShow(s.shellLink);
  cb.quit = [&s] { s.quit->Run(); };
  // While the feedback is sent, a launch would be handed to this copy and lost with it.
  cb.ending = [] { platform::EndHandOversForExit(); };
  cb.analytics = [&s](const std::string& event) {
    if (auto err = s.analytics->Track(event, {})) base::Logf("[SessionFeedback] analytics {}: {}", event, err.Message());
  };
  s.sessionFeedback->configure(std::move(cb));
}

}  // namespace ombrel::program
