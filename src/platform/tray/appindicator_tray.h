// The notification-area icon of a Linux desktop, through libayatana-appindicator (the
// StatusNotifierItem protocol on the session bus). It lives on the window shell's GTK loop: every
// change is handed to that loop in order and nothing here waits for it, so a loop that has
// already ended cannot hold a caller. Menu actions run on the loop's thread.
//
// What the protocol cannot do: an icon has no tooltip (the text becomes the indicator's title,
// which desktops show as its accessible name) and there is no double click (the desktop's
// secondary activation, usually a middle click, runs that action instead).
#pragma once

#include <memory>

#include "base/errors/error.h"
#include "platform/tray/tray_facility.h"

namespace ombrel::platform {

// Needs a running GTK loop on the default main context (the window shell's).
base::Result<std::shared_ptr<TrayFacility>> NewAppIndicatorTray();

}  // namespace ombrel::platform
