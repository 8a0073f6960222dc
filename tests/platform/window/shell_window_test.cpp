// The shell with its real window on the test display, run on the test's main thread as in the
// program (the web view must end on the thread it began on).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/window/shell.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

ShellOptions WindowOnly() {
  ShellOptions options;
  options.window.title = "Ombrel";
  options.bindings = std::make_shared<BridgeTable>();
  options.assets = [](std::string_view) { return std::optional<BridgeAsset>(); };
  return options;
}

// A thread that found the shell ready just before its loop ended hands its window call to a
// loop that will never run it: the loop's end answers it, and a call after the end returns at
// once, a dialog as dismissed.
TEST(ShellWindowX11, ACallQueuedAsTheLoopEndsIsAnsweredAndLaterOnesAtOnce) {
  ShellOptions options = WindowOnly();
  std::promise<ShellContext*> started;
  std::future<ShellContext*> running = started.get_future();
  std::promise<void> hidden;
  std::future<void> answered = hidden.get_future();
  std::thread hider;
  bool hiderAnswered = false;
  std::optional<base::Result<std::string>> afterEnd;
  options.callbacks.on_startup = [&](ShellContext& ctx) { started.set_value(&ctx); };
  // On the loop's thread: the loop runs nothing else until this returns, and closing ends it.
  options.callbacks.on_before_close = [&](ShellContext& ctx) {
    hider = std::thread([&ctx, &hidden] {
      ctx.HideWindow();
      hidden.set_value();
    });
    // Time for the hider to pass the ready check and queue its call behind this one.
    std::this_thread::sleep_for(300ms);
    return false;
  };
  // The context is destroyed once this returns: the hider must have been answered by then.
  options.callbacks.on_shutdown = [&](ShellContext& ctx) {
    hiderAnswered = answered.wait_for(10s) == std::future_status::ready;
    MessageDialogOptions ask;
    ask.title = "Update ready";
    ask.buttons = {"Restart", "Later"};
    ask.cancel_button = "Later";
    afterEnd = ctx.ShowMessageDialog(ask);
  };
  std::thread closer([&] {
    if (running.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the shell never started";
      return;
    }
    running.get()->RequestWindowClose();
  });
  const base::Error err = RunShell(std::move(options));
  closer.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(hiderAnswered) << "a window call queued as the loop ended was never answered";
  if (hiderAnswered) {
    hider.join();
  } else if (hider.joinable()) {
    hider.detach();  // still waiting on the ended loop
  }
  ASSERT_TRUE(afterEnd.has_value());
  ASSERT_TRUE(afterEnd->has_value());
  EXPECT_EQ(**afterEnd, "Later");
}

}  // namespace
}  // namespace ombrel::platform
