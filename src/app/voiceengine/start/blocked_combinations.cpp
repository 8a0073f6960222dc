#include "app/voiceengine/start/blocked_combinations.h"

#include "app/settings/normalize.h"
#include "app/settings/settings_service.h"

namespace ombrel::app {

std::vector<executor::BlockedKeybind> blockedKeybindsFromSettings(
    const std::vector<BlockedKeybindSetting>& settings) {
  std::vector<executor::BlockedKeybind> out;
  for (const BlockedKeybindSetting& e : normalizeBlockedKeybindSettings(settings)) {
    executor::BlockedKeybind entry{e.ID, e.Keys, e.Label, e.Source, e.Enabled};
    // Win+R, Win+X and the like reach system tools as surely as Win alone; turning the entry
    // off in settings lets them all through again (Win+L keeps its own entry).
    entry.AnyCombination = e.ID == kWindowsKeyBlockID;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<executor::BlockedKeybind> blockedKeybindPolicy(SettingsService* settings) {
  if (!settings) return blockedKeybindsFromSettings(defaultBlockedKeybindSettings());
  return blockedKeybindsFromSettings(settings->GetSettings().Safety.BlockedKeybinds);
}

executor::BlockedKeybindProvider BlockedKeybindProviderFor(SettingsService* settings) {
  return [settings] { return blockedKeybindPolicy(settings); };
}

}  // namespace ombrel::app
