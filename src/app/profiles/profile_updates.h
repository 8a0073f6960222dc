// The rules of profile updates that callers outside the store also apply: the stale-copy
// rule and the push-to-talk and vJoy preservation it drives, and the watcher checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile.h"

namespace ombrel::app {

// Both UpdatedAt texts, trimmed, are non-empty and differ (compared as text).
bool profileHasStaleUpdateTimestamp(const Profile& existing, const Profile& next);
// A device-button binding of an HID device path or a device name; not a legacy joystick index.
bool profileBindingIsRawInputJoystick(std::string_view binding);
// A stale update that replaces a raw-input joystick push-to-talk binding with another kind.
bool shouldPreserveExistingPTTBinding(const Profile& existing, const Profile& next);
// A stale update whose vJoy mappings differ from the stored ones.
bool shouldPreserveExistingVJoyMappings(const Profile& existing, const Profile& next);
// The watcher store's rule for a list that replaces `before`: each added or changed watcher
// names profile_id and passes the watcher rules; the first failure.
base::Error validateProfileWatchers(const std::string& profile_id, const std::vector<engine::WatcherConfig>& before,
                                    const std::vector<engine::WatcherConfig>& after);

}  // namespace ombrel::app
