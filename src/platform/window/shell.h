// The desktop window shell: a window that shows the UI (served by the loopback bridge), the
// bound objects, events both ways, window operations, dialogs, the single-instance lock and
// four lifecycle callbacks. RunShell runs it until Quit; headless, everything but the window
// runs and the UI can be opened in any browser at the bridge's address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/shell/bridge_server.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/window_shell.h"

namespace ombrel::platform {

struct WindowOptions {
  std::string title;
  int width = 1024;
  int height = 768;
  int min_width = 0;
  int min_height = 0;
  bool frameless = false;
  uint8_t background[4] = {255, 255, 255, 255};  // red, green, blue, alpha
  bool disable_context_menu = false;
};

struct ShellCallbacks {
  std::function<void(ShellContext&)> on_startup;
  // The UI's page has loaded and connected for events.
  std::function<void(ShellContext&)> on_ui_ready;
  // A close request of the window: true keeps the window open.
  std::function<bool(ShellContext&)> on_before_close;
  std::function<void(ShellContext&)> on_shutdown;
};

struct ShellOptions {
  WindowOptions window;
  ShellCallbacks callbacks;
  std::shared_ptr<BridgeTable> bindings;
  BridgeAssetLookup assets;
  // The single-instance lock; empty id means none.
  std::string single_instance_id;
  // Its lock file as OpenSingleInstanceLock opened it when the launch began; opened here when
  // unset.
  std::shared_ptr<UniqueFd> single_instance_lock;
  std::vector<std::string> args;  // this launch's arguments, handed over by a second launch
  SecondInstanceHandler on_second_instance;
  bool headless = false;
  // Told the UI's address once the bridge listens.
  std::function<void(const std::string& url)> on_url;
};

// Returns when the shell quits; at once with SecondLaunchHandedOver() when another copy holds
// the lock and was handed this launch's arguments.
base::Error RunShell(ShellOptions options);
const base::Error& SecondLaunchHandedOver();  // "handed over to the running copy"

// The event the UI sends once its page has loaded.
inline constexpr const char* kUIReadyEvent = "shell:ui-ready";

}  // namespace ombrel::platform
