// What a screen watcher does when it triggers: an alert (a notification and, if wanted,
// speech), one of a few approved commands of the application, or a switch of its profile's
// binding set. Also the switch of profile by name or ID behind the system assistant.
//
// A watcher's action runs on that watcher's own task. The commands that stop the engine or
// take the profile-transition lock (mute, the binding-set switch) are handed to a task of the
// service once their checks have passed: whoever holds that lock may be stopping this very
// watcher and joining its task, which would then wait for itself. Their failures are logged.
// The running pipeline is read through the published pointer, never under mu, for the same
// reason.
#include "app/notifications/notification_service.h"

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/voiceengine/speech/fallback_speech.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

}  // namespace

std::shared_ptr<engine::Pipeline> ServiceProfiles::currentPipeline() {
  std::lock_guard lk(shared_.mu);
  return shared_.pipeline;
}

base::Error ServiceProfiles::executeWatcherTriggerAction(const std::string& resultText,
                                                         const engine::WatcherConfig& watcher) {
  const std::string& kind = watcher.Result.Kind;
  if (kind == "system_command") return executeWatcherOmbrelCommand(watcher.ProfileID, watcher.Result.SystemCommand);
  if (kind == "switch_binding_set") {
    auto name = switchBindingSetByID(watcher.ProfileID, watcher.Result.BindingSetID);
    return name ? base::Error() : name.error();
  }
  if (kind == "alert") {
    const std::string message = watcherAlertMessage(resultText, watcher);
    base::Error notified;
    if (watcherAlertNotifier) {
      notified = watcherAlertNotifier(message);
    } else if (shared_.notificationService) {
      notified = shared_.notificationService->notifyWatcherAlert(message);
    }
    if (notified) base::Logf("watcher {} Windows notification failed: {}", watcher.ID, notified.Message());
    return speakWatcherAlert(resultText, watcher);
  }
  return base::Error::Format("watcher result is invalid: {}", kind);
}

std::string ServiceProfiles::watcherAlertMessage(const std::string& resultText, const engine::WatcherConfig& watcher) {
  if (std::string text = std::string(base::TrimUnicodeSpace(resultText)); !text.empty())
    return text;
  if (std::string fixed = std::string(base::TrimUnicodeSpace(watcher.Result.FixedText));
      !fixed.empty())
    return fixed;
  if (std::string name = std::string(base::TrimUnicodeSpace(watcher.Name)); !name.empty())
    return name + " triggered";
  return "Watcher triggered";
}

base::Error ServiceProfiles::speakWatcherAlert(const std::string& resultText, const engine::WatcherConfig& watcher) {
  const std::string& mode = watcher.Result.SpeechMode;
  std::string text;
  if (mode == "none") return {};
  if (mode == "fixed") {
    text = std::string(base::TrimUnicodeSpace(watcher.Result.FixedText));
  } else if (mode == "ai_result" || mode == "detected_text") {
    text = std::string(base::TrimUnicodeSpace(resultText));
  } else {
    return base::Error::Format("watcher speech mode is invalid: {}", mode);
  }
  if (text.empty()) return {};
  std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline();
  const std::string voiceID = getProfileVoiceID(watcher.ProfileID);
  if (running) {
    running->SpeakWithVoice(text, voiceID);
    return {};
  }
  return speakWithFallback(*speech_.fallbackSpeechHost(), shared_.activeTTS(), text, voiceID, nullptr);
}

base::Error ServiceProfiles::executeWatcherOmbrelCommand(const std::string&, const std::string& raw) {
  const std::string command(base::TrimUnicodeSpace(raw));
  if (command.empty()) return base::Error::New("watcher Ombrel command is required");
  // Off the watcher's task: stopping the engine stops (and joins) the profile's watchers.
  auto detached = [this](std::string name, std::function<base::Error()> action) {
    shared_.runDetached([name = std::move(name), action = std::move(action)] {
      if (base::Error err = action()) base::Logf("watcher command {} failed: {}", name, err.Message());
    });
    return base::Error();
  };
  if (command == "hide_app") {
    if (shared_.app) shared_.app->HideWindow();
    return {};
  }
  if (command == "show_app") {
    if (shared_.app) shared_.app->ShowWindow();
    return {};
  }
  if (command == "toggle_mute")
    return detached(command, [this] { return ops_.isMuted() ? ops_.unmute() : ops_.mute(); });
  if (command == "stop_listening") return detached(command, [this] { return ops_.mute(); });
  if (command == "start_listening") return detached(command, [this] { return ops_.unmute(); });
  if (command == "cancel_action") {
    if (std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline()) {
      running->CancelSequence();
      running->CancelSpeech();
    }
    return {};
  }
  if (command == "open_settings") {
    events_.emitEvent("ombrel:navigate", {{"page", "settings"}});
    return {};
  }
  if (command == "toggle_ingame") {
    events_.emitEvent("ombrel:navigate", {{"page", "ingame"}});
    return {};
  }
  return base::Error::New("watchers can only execute an approved exact Ombrel system command identifier");
}

base::Result<std::string> ServiceProfiles::switchBindingSetByID(const std::string& rawProfileID,
                                                                const std::string& rawSetID) {
  const std::string profileID = std::string(base::TrimUnicodeSpace(rawProfileID)),
                    setID = std::string(base::TrimUnicodeSpace(rawSetID));
  if (profileID.empty()) return base::Failf("profile id required");
  if (setID.empty()) return base::Failf("binding set id required");
  if (!shared_.profileService) return base::Failf("profile service unavailable");
  std::shared_ptr<watcherProfileCoordinator> coordinator = profileCoordinator;
  if (!coordinator) return base::Failf("profile transition coordinator unavailable");
  auto sets = coordinator->bindingSets(profileID);
  if (!sets) return base::Failf("profile not found: {}", profileID);
  for (const auto& [id, name] : *sets) {
    if (std::string(base::TrimUnicodeSpace(id)) != setID) continue;
    const std::string setName(base::TrimUnicodeSpace(name));
    // The switch takes the profile-transition lock: off the watcher's task (see above).
    shared_.runDetached([coordinator, profileID, id = id, setName] {
      if (base::Error err = coordinator->setActiveBindingSet(profileID, id)) {
        base::Logf("watcher binding-set switch to {} failed: {}", setName, err.Message());
      }
    });
    return setName;
  }
  return base::Failf("binding set not found: {}", setID);
}

std::optional<Profile> ServiceProfiles::findProfileByNameOrID(const std::string& nameOrID) {
  std::shared_ptr<watcherProfileCoordinator> coordinator = profileCoordinator;
  if (!coordinator) return std::nullopt;
  const std::string wanted = base::ToLowerSimple(nameOrID);
  for (Profile& p : coordinator->visibleProfiles()) {
    if (p.ID == nameOrID ||
        base::ToLowerSimple(std::string(base::TrimUnicodeSpace(p.Name))) == wanted)
      return std::move(p);
  }
  return std::nullopt;
}

base::Result<std::string> ServiceProfiles::switchProfileByNameOrIDWithTrigger(const std::string& rawName,
                                                                              const std::string& rawTrigger) {
  const std::string name(base::TrimUnicodeSpace(rawName));
  if (name.empty()) return base::Failf("profile name required");
  std::string trigger(base::TrimUnicodeSpace(rawTrigger));
  if (!shared_.profileService) return base::Failf("profile service unavailable");
  std::shared_ptr<watcherProfileCoordinator> coordinator = profileCoordinator;
  if (!coordinator) return base::Failf("profile transition coordinator unavailable");
  std::optional<Profile> profile = findProfileByNameOrID(name);
  if (!profile) return base::Failf("profile not found: {}", name);
  TRY(coordinator->activateProfile(profile->ID));
  events_.emitEvent("ombrel:profile-auto-switch",
                    {{"profileId", profile->ID}, {"trigger", trigger.empty() ? "system_action" : trigger}});
  return profile->Name;
}

}  // namespace ombrel::app
