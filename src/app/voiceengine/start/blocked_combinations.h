// The key combinations synthesised input must refuse: the six built-in entries, always first,
// then the user's own from the settings' "safety.blockedKeybinds". Read afresh at every call,
// so a settings change applies to the next key press without an engine restart.
#pragma once

#include <vector>

#include "app/settings/settings.h"
#include "engine/executor/policy_input_injector.h"

namespace ombrel::app {

class SettingsService;

inline constexpr char kWindowsKeyBlockID[] = "default-windows-key";

// The settings' entries normalised (built-ins first, with the user's Enabled; then the user's
// own) and copied into the injector's entries. The built-in Windows-key entry refuses every
// combination that holds the Windows key, not only the key alone.
std::vector<executor::BlockedKeybind> blockedKeybindsFromSettings(
    const std::vector<BlockedKeybindSetting>& settings);

// The entries in force: the settings' list when there is a settings service (an empty list
// included), else the six built-ins, all enabled. Safe from any thread.
std::vector<executor::BlockedKeybind> blockedKeybindPolicy(SettingsService* settings);

// The provider handed to the input injector; settings must outlive it (or be null).
executor::BlockedKeybindProvider BlockedKeybindProviderFor(SettingsService* settings);

}  // namespace ombrel::app
