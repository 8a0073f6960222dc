// The special modes of the running pipeline the UI drives: system chat (typed or spoken), the
// onboarding capture, the live command test and typed game chat. System chat starts the engine
// and leaves it running; the onboarding capture and the live test start it when it is idle,
// remember that they did, and stop it again when they are cancelled, stopped or fail.
#include "app/voiceengine/modes/service_modes.h"
#include "app/voiceengine/profile/service_profiles.h"
#include "app/voiceengine/speech/service_speech.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/text/unicode.h"

namespace ombrel::app {

// ---------------- System chat ----------------

base::Error ServiceModes::SendSystemChatMessage(const std::string& text) {
  std::shared_ptr<engine::Pipeline> running = TRY(engineStart_.ensurePipeline());
  return running->InjectSystemTextCommand(text);
}

base::Error ServiceModes::BeginSystemChatCapture() {
  std::shared_ptr<engine::Pipeline> running = TRY(engineStart_.ensurePipeline());
  return running->BeginSystemChatCapture();
}

base::Error ServiceModes::CancelSystemChatCapture() {
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(shared_.mu);
    running = shared_.pipeline;
  }
  if (running) running->CancelSystemChatCapture();
  return {};
}

// ---------------- Onboarding capture ----------------

base::Result<bool> ServiceModes::prepareOnboardingCaptureLocked(const std::string& deviceID) {
  if (shared_.pipeline) return false;
  TRY(engineStart_.startLockedWithOptions(true, std::string(base::TrimUnicodeSpace(deviceID))));
  onboardingCaptureAutoStarted = true;
  return true;
}

base::Error ServiceModes::startOnboardingCaptureWith(std::string_view operation, const std::string& deviceID,
                                                     std::string_view prepareContext,
                                                     const std::function<base::Error(engine::Pipeline&)>& step,
                                                     bool wrapStepError) {
  std::lock_guard lk(shared_.mu);
  try {
    return engineStart_.startProtectedStep(operation, [&]() -> base::Error {
      bool started = TRY_WRAP(prepareOnboardingCaptureLocked(deviceID), std::string(prepareContext));
      base::Error err = step(*shared_.pipeline);
      if (!err) return {};
      if (started) {
        if (base::Error stop = engineStart_.stopLocked()) {
          return base::Join(err, base::Wrap(stop, "stop onboarding speech recognition"));
        }
      }
      return wrapStepError ? base::Wrap(err, "prepare onboarding capture gate") : err;
    });
  } catch (...) {
    engineStart_.recoverStartPanicLocked(std::current_exception());
    throw;
  }
}

base::Error ServiceModes::PrepareOnboardingCapture(const std::string& deviceID) {
  return startOnboardingCaptureWith("onboarding-capture-prepare", deviceID,
                                    "prepare local onboarding speech recognition",
                                    [](engine::Pipeline& p) { return p.PrepareOnboardingCapture(); }, true);
}

base::Error ServiceModes::StartOnboardingCapture(const std::string& deviceID) {
  return startOnboardingCaptureWith("onboarding-capture-start", deviceID,
                                    "start local onboarding speech recognition",
                                    [](engine::Pipeline& p) { return p.BeginOnboardingCapture(); }, false);
}

base::Error ServiceModes::StopOnboardingCapture() {
  std::lock_guard lk(shared_.mu);
  if (shared_.pipeline) shared_.pipeline->StopOnboardingCapture();
  return {};
}

base::Error ServiceModes::CancelOnboardingCapture() {
  std::lock_guard lk(shared_.mu);
  if (!shared_.pipeline) {
    onboardingCaptureAutoStarted = false;
    return {};
  }
  shared_.pipeline->CancelOnboardingCapture();
  if (!onboardingCaptureAutoStarted) return {};
  onboardingCaptureAutoStarted = false;
  return engineStart_.stopLocked();
}

// ---------------- Live command test ----------------

base::Error ServiceModes::StartLiveCommandTest(const std::string& profileID, const std::string& sessionToken) {
  const std::string token(base::TrimUnicodeSpace(sessionToken));
  if (token.empty()) return base::Error::New("test session token required");
  std::lock_guard lk(shared_.mu);
  try {
    return engineStart_.startProtectedStep("live-command-test-start", [&]() -> base::Error {
      const bool started = !shared_.pipeline;
      if (started) {
        if (base::Error err = engineStart_.startLockedWithOptions(true, "")) {
          return base::Wrap(err, "pipeline not running and auto-start failed");
        }
      }
      // A failure after the start stops the engine it started.
      auto failed = [&](base::Error err) -> base::Error {
        if (!started) return err;
        if (base::Error stop = engineStart_.stopLocked())
          return base::Join(err, base::Wrap(stop, "stop auto-started test pipeline"));
        return err;
      };
      std::optional<Profile> profile = speech_.fillerProfile(profileID);
      if (!profile) {
        return failed(profileID.empty() ? base::Error::New("no profile selected")
                                        : base::Error::Format("profile not found: {}", profileID));
      }
      const std::string activeID(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID));
      if (!liveTestProfileOverridden && activeID != profile->ID) {
        liveTestPrevProfileID = activeID;
        liveTestProfileOverridden = true;
      }
      if (base::Error err = profiles_.applyProfileToPipelineLocked(profile)) return failed(err);
      if (started) liveTestAutoStarted = true;
      shared_.pipeline->SetTestMode(true, profile->ID, token);
      return {};
    });
  } catch (...) {
    engineStart_.recoverStartPanicLocked(std::current_exception());
    throw;
  }
}

base::Error ServiceModes::StopLiveCommandTest() {
  std::lock_guard lk(shared_.mu);
  auto clear = [this] {
    liveTestAutoStarted = false;
    liveTestProfileOverridden = false;
    liveTestPrevProfileID.clear();
  };
  if (!shared_.pipeline) {
    clear();
    return {};
  }
  if (liveTestAutoStarted) {
    clear();
    return engineStart_.stopLocked();  // test mode ends with the engine
  }
  shared_.pipeline->SetTestMode(false, "", "");
  if (liveTestProfileOverridden) {
    if (!liveTestPrevProfileID.empty()) {
      std::optional<Profile> previous = speech_.fillerProfile(liveTestPrevProfileID);
      if (previous && previous->ID == liveTestPrevProfileID) {
        // On failure the override stays, so that a later stop tries again.
        TRY(profiles_.applyProfileToPipelineLocked(previous));
      }
    }
    liveTestProfileOverridden = false;
    liveTestPrevProfileID.clear();
  }
  return {};
}

// ---------------- Game chat ----------------

std::pair<bool, base::Error> ServiceModes::SendGameChatMessage(const std::string& text, const std::string& profileID,
                                                               const std::string& submissionID) {
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(shared_.mu);
    running = shared_.pipeline;
  }
  if (!running) return {false, base::Error::New("voice engine not running")};
  base::Result<engine::GameChatAdmission> admitted = running->InjectGameChatCommand(text, profileID, submissionID);
  if (!admitted) return {false, admitted.error()};
  return {true, {}};
}

}  // namespace ombrel::app
