// The WebKitGTK window for the window test: the real shell, bridge and embedded UI with the
// bound objects declared (the page's calls answer "not available in this build"). The real
// program does not report when its page is ready; this host prints "UI ready" then, and with
// UI_TEST_CLOSE_WHEN_READY asks the window to close as the UI's own close button does, which
// ends the shell (no before-close callback keeps it open).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/bridge/bound_objects.h"
#include "app/shell/bridge/window_bindings.h"
#include "platform/shell/embedded_assets.h"
#include "platform/window/shell.h"

int main() {
  auto table = std::make_shared<ombrel::platform::BridgeTable>();
  ombrel::app::DeclareBoundObjects(*table);
  ombrel::app::ShellLink shell;
  ombrel::app::BindWindowOperations(*table, shell);

  ombrel::platform::ShellOptions options;
  options.window.title = "Ombrel";
  options.window.width = 1100;
  options.window.height = 720;
  options.window.min_width = 900;
  options.window.min_height = 600;
  options.window.frameless = true;
  options.bindings = table;
  options.assets = ombrel::platform::FindEmbeddedUIAsset;
  options.callbacks.on_startup = [&shell](ombrel::platform::ShellContext& ctx) { shell.Attach(&ctx); };
  options.callbacks.on_shutdown = [&shell](ombrel::platform::ShellContext&) { shell.Detach(); };
  options.callbacks.on_ui_ready = [](ombrel::platform::ShellContext& ctx) {
    std::printf("UI ready\n");
    std::fflush(stdout);
    if (std::getenv("UI_TEST_CLOSE_WHEN_READY")) ctx.RequestWindowClose();
  };
  auto err = ombrel::platform::RunShell(std::move(options));
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
