// Full and patch updates of a stored profile, and the automatic-switch mode.
#include <algorithm>
#include <charconv>
#include <tuple>

#include "app/profiles/profile_fields.h"
#include "app/profiles/profile_json.h"
#include "app/profiles/profile_store.h"
#include "app/profiles/profile_updates.h"
#include "app/settings/normalize.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/rawinput/device.h"
#include "engine/vision/watcher/watcher_store.h"

namespace ombrel::app {
namespace {

bool linksEqual(const std::vector<LinkedExecutable>& a, const std::vector<LinkedExecutable>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].path != b[i].path || a[i].matchType != b[i].matchType) {
      return false;
    }
  }
  return true;
}

bool vjoyMappingsEqual(const std::vector<engine::VJoyDeviceMapping>& a,
                       const std::vector<engine::VJoyDeviceMapping>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].GameDeviceID != b[i].GameDeviceID || a[i].OmbrelDeviceID != b[i].OmbrelDeviceID ||
        a[i].Mode != b[i].Mode || a[i].HidHide != b[i].HidHide) {
      return false;
    }
  }
  return true;
}


// Field by field; an absent list and an empty one are the same watchers (the file keeps neither).
bool watchersEqual(const Profile& a, const Profile& b) {
  return static_cast<const std::vector<engine::WatcherConfig>&>(a.Watchers) ==
         static_cast<const std::vector<engine::WatcherConfig>&>(b.Watchers);
}

bool sameSequence(const Sequence& a, const Sequence& b) {
  auto steps = [](const Sequence& s) {
    std::vector<std::tuple<std::string, std::string, std::string, int64_t, std::map<std::string, std::string>>> out;
    for (const SequenceStep& t : s.Steps) out.emplace_back(t.Type, t.Value, t.InputKind, t.Duration, t.Args);
    return out;
  };
  return a.ID == b.ID && a.Name == b.Name && a.TriggerPhrase == b.TriggerPhrase &&
         a.Source == b.Source && a.Enabled == b.Enabled && a.TtsStart == b.TtsStart &&
         a.TtsEnd == b.TtsEnd && a.Steps.IsAbsent() == b.Steps.IsAbsent() && steps(a) == steps(b);
}

}  // namespace

bool profileHasStaleUpdateTimestamp(const Profile& existing, const Profile& next) {
  std::string_view a = base::TrimUnicodeSpace(existing.UpdatedAt), b = base::TrimUnicodeSpace(next.UpdatedAt);
  return !a.empty() && !b.empty() && a != b;
}

bool profileBindingIsRawInputJoystick(std::string_view binding) {
  rawinput::DeviceButtonBinding parsed = rawinput::ParseDeviceButtonBinding(binding);
  if (!parsed.OK) return false;
  const std::string device = base::TrimLower(parsed.Device);
  for (std::string_view prefix : {"\\\\?\\hid#", "\\??\\hid#", "hid#"}) {
    if (device.starts_with(prefix)) return true;
  }
  if (rawinput::IsCompactLegacyJoystickBinding(binding)) return false;
  uint32_t index = 0;
  auto [end, ec] = std::from_chars(device.data(), device.data() + device.size(), index);
  const bool legacyIndex = !device.empty() && ec == std::errc() && end == device.data() + device.size();
  return !legacyIndex;
}

bool shouldPreserveExistingPTTBinding(const Profile& existing, const Profile& next) {
  return profileHasStaleUpdateTimestamp(existing, next) && existing.PttBinding != next.PttBinding &&
         profileBindingIsRawInputJoystick(existing.PttBinding) &&
         !profileBindingIsRawInputJoystick(next.PttBinding);
}

bool shouldPreserveExistingVJoyMappings(const Profile& existing, const Profile& next) {
  return profileHasStaleUpdateTimestamp(existing, next) &&
         !vjoyMappingsEqual(existing.VjoyMappings, next.VjoyMappings);
}

base::Error validateProfileWatchers(const std::string& profile_id, const std::vector<engine::WatcherConfig>& before,
                                    const std::vector<engine::WatcherConfig>& after) {
  return vision::ValidateWatcherListChange(profile_id, before, after);
}

base::Error ProfileService::UpdateProfile(const Profile& profile) {
  return updateProfile(std::nullopt, profile);
}

base::Error ProfileService::updateProfile(const std::optional<std::vector<std::string>>& fields,
                                          const Profile& incoming) {
  const bool patch = fields.has_value();
  bool namesConfirm = !patch, namesWatchers = false;
  if (patch) {
    for (const std::string& key : *fields) {
      if (key == "packConfirmationState") {
        return base::Error::New("packConfirmationState is owned by ProfileService");
      }
      if (key == "gameAssociationId") {
        return base::Error::New("gameAssociationId is owned by GameAssociationService");
      }
      if (key == "linkedExecutables") {
        return base::Error::New("linkedExecutables are owned by GameAssociationService");
      }
      namesConfirm = namesConfirm || key == "alwaysConfirmActions";
      namesWatchers = namesWatchers || key == "watchers";
    }
  }

  base::Error err;
  bool changed = false;
  ManualCommandChangeHandler handler;
  {
    // The update may carry the watcher list: it is one of the list's writers.
    std::lock_guard list(WatcherListLock(incoming.ID));
    std::unique_lock lk(mu_);
    auto file = TRY(holdFileLocked());
    const profileViewerScope scope = viewerScope();
    Profile* slot = findLocked(incoming.ID);
    if (!slot) return base::Error::Format("profile not found: {}", incoming.ID);
    Profile stored = cloneProfileForCoordinator(*slot);
    if (!canWriteProfileLocked(stored, scope)) {
      return base::Error::Format("profile not found: {}", incoming.ID);
    }
    if (!patch) {
      if (!linksEqual(incoming.LinkedExecutables, stored.LinkedExecutables)) {
        return base::Error::New("linkedExecutables are owned by GameAssociationService");
      }
      if (base::TrimUnicodeSpace(incoming.GameAssociationID) != base::TrimUnicodeSpace(stored.GameAssociationID)) {
        return base::Error::New("gameAssociationId is owned by GameAssociationService");
      }
    }

    Profile next = patch ? cloneProfileForCoordinator(stored) : cloneProfileForCoordinator(incoming);
    if (patch) {
      for (const std::string& key : *fields) copyEditableProfileField(key, incoming, next);
    }
    // Only what the change carries is checked: a sequence the load held back for its hold
    // stays as it is stored and does not refuse an edit of anything else.
    const size_t index = static_cast<size_t>(slot - profiles_.data());
    std::vector<size_t> stillHeld;
    const std::vector<size_t> held = quarantinedSequences_.contains(index)
                                         ? quarantinedSequences_.at(index)
                                         : std::vector<size_t>{};
    for (size_t j = 0; j < next.Sequences.size(); ++j) {
      auto same = std::find_if(stored.Sequences.begin(), stored.Sequences.end(),
                               [&](const Sequence& s) { return sameSequence(s, next.Sequences[j]); });
      if (same == stored.Sequences.end()) {
        TRY(validateSequenceCommandDuration(next.Sequences[j]));
        continue;
      }
      const size_t k = static_cast<size_t>(same - stored.Sequences.begin());
      if (std::find(held.begin(), held.end(), k) != held.end()) stillHeld.push_back(j);
    }
    if (!base::TrimUnicodeSpace(next.ResponseLanguage).empty()) {
      auto [language, known] = normalizeOptionalResponseLanguage(next.ResponseLanguage);
      if (!known) {
        return base::Error::Format("unsupported response language {}",
                                   base::Quote(incoming.ResponseLanguage));
      }
      next.ResponseLanguage = language;
    } else {
      next.ResponseLanguage.clear();
    }
    // Watchers that change through an update pass the same checks as a save of watchers.
    if (namesWatchers || (!patch && !watchersEqual(stored, next))) {
      if (!canAccessProfileWatchers(scope, stored)) {
        return base::Error::New("watchers are unavailable for the current account");
      }
      TRY(validateProfileWatchers(stored.ID, stored.Watchers, next.Watchers));
    }

    next.AccountID = stored.AccountID;
    next.GameAssociationID = stored.GameAssociationID;
    next.Active = stored.Active;
    next.PackConfirmationState = clonePackConfirmationState(stored.PackConfirmationState);
    if (namesConfirm) recordProfileConfirmationEdit(next, stored, games_);
    reconcileCurrentPackConfirmations(next, games_);
    if (shouldPreserveExistingPTTBinding(stored, next)) {
      next.PttEnabled = stored.PttEnabled;
      next.PttBinding = stored.PttBinding;
      next.PttReleaseDelay = stored.PttReleaseDelay;
      next.PttToneEnabled = stored.PttToneEnabled;
    }
    if (shouldPreserveExistingVJoyMappings(stored, next)) next.VjoyMappings = stored.VjoyMappings;
    next.LinkedExecutables = stored.LinkedExecutables;
    next.AutomaticDiscoveryConfigured = stored.AutomaticDiscoveryConfigured;
    next.UpdatedAt = profileTimestamp();
    changed = profileCommandsChanged(stored, next);

    *slot = std::move(next);
    err = saveToDisk();
    if (err) {
      *slot = std::move(stored);
    } else if (stillHeld.empty()) {
      quarantinedSequences_.erase(index);
    } else {
      quarantinedSequences_[index] = std::move(stillHeld);
    }
    handler = manualCommandChangeHandler_;
  }
  if (!err && changed && handler) handler(incoming.ID);
  return err;
}

base::Error ProfileService::SetAutoSwitchMode(const std::string& profile_id, const std::string& mode) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const profileViewerScope scope = viewerScope();
  Profile* slot = findLocked(profile_id);
  if (!slot) return base::Error::Format("profile not found: {}", profile_id);
  Profile next = cloneProfileForCoordinator(*slot);
  if (!canWriteProfileLocked(next, scope)) return base::Error::Format("profile not found: {}", profile_id);
  next.AutoSwitchMode = mode;
  next.AutomaticDiscoveryConfigured = true;
  next.UpdatedAt = profileTimestamp();
  // A failed save leaves memory as it was, so the change cannot reach the file unasked later.
  Profile previous = std::exchange(*slot, std::move(next));
  base::Error err = saveToDisk();
  if (err) *slot = std::move(previous);
  return err;
}

}  // namespace ombrel::app
