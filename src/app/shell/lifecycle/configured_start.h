// The voice engine's start for a setup the user already configured: tried once at start-up and
// again at every account-state change until one start succeeds for a setup that did not change
// while it ran. An engine started for a setup that changed meanwhile is stopped again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/auth/interfaces.h"
#include "base/errors/error.h"

namespace ombrel::app {

struct ConfiguredStartDeps {
  // Registers fn for every account-state change and gives its unsubscribe; empty without an
  // account service (one attempt is made, and no more).
  std::function<Unsubscribe(std::function<void()> fn)> addAccountListener;
  std::function<base::Error()> reconcileLegacySetup;
  std::function<std::string()> setupState;
  // The setup authority, read from one settings snapshot: the setup state and the microphone.
  std::function<std::pair<std::string, std::string>()> setupAuthority;
  std::function<base::Error()> start;
  std::function<base::Error()> stop;
};

class ConfiguredStart;

// Runs the first attempt before it returns. The result holds the attempts' state; keep it for
// the life of the process (its listener refers to it).
std::shared_ptr<ConfiguredStart> startVoiceEngineForConfiguredSetup(ConfiguredStartDeps deps);

// Whether one start succeeded and stayed valid (tests).
bool ConfiguredStartSucceeded(const ConfiguredStart& s);

}  // namespace ombrel::app
