#include "platform/tray/appindicator_tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/runtime_dir.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

// Runs the GTK loop's pending work on this thread until done() or 5 s.
bool PumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(AppIndicatorTrayTest, RunsOnTheGtkLoopAndEndsEvenAfterTheLoopStopsTurning) {
  if (!std::getenv("OMBREL_TEST_X11")) {
    GTEST_SKIP() << "set OMBREL_TEST_X11=1 with an X display (scripts/with-test-devices)";
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Ending the icon is clean: GTK reports no misuse (a menu destroyed twice, say).
  int criticals = 0;
  const guint handler = g_log_set_handler(
      "Gtk", G_LOG_LEVEL_CRITICAL,
      +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
        std::fprintf(stderr, "Gtk: %s\n", message);
        ++*static_cast<int*>(count);
      },
      &criticals);
  auto made = NewAppIndicatorTray();
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<TrayFacility> tray = *made;
  std::atomic<bool> ready{false}, exited{false};
  const std::string png = "\x89PNG\r\n\x1a\n-not-decoded-here";
  std::thread runner([&] {
    tray->Run(
        [&] {
          tray->SetIcon(png);
          tray->SetTooltip("Ombrel - Idle");
          tray->AddMenuItem("Show / Hide", "Toggle Ombrel window", [] {});
          tray->AddSeparator();
          tray->AddMenuItem("Quit", "Exit Ombrel", {});
          tray->SetRightClickOpensMenu();
          tray->SetDoubleClick([] {});
          ready = true;
        },
        [&] { exited = true; });
  });
  ASSERT_TRUE(PumpUntil([&] { return ready.load(); }));
  {
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    PumpUntil([&] { return std::chrono::steady_clock::now() > settle; });  // the queued changes run
  }

  // Nothing on the test display takes the icon: a window must not hide to it.
  EXPECT_FALSE(tray->Displayed());

  // The picture is a private file named after its bytes.
  auto runtime = PrivateRuntimeDir();
  ASSERT_TRUE(runtime);
  bool found = false;
  for (const auto& e : fs::directory_iterator(*runtime / "tray-icons")) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    found = true;
  }
  EXPECT_TRUE(found);

  // Quit with no loop turning: the exit is reported at once and nothing waits for the loop.
  tray->Quit();
  runner.join();
  EXPECT_TRUE(exited);
  PumpUntil([] { return true; });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_log_remove_handler("Gtk", handler);
  EXPECT_EQ(criticals, 0);
}

}  // namespace
}  // namespace ombrel::platform
