#include "platform/tray/appindicator_tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/log.h"
#include "platform/folders/runtime_dir.h"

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
          tray->AddMenuItem("Fault", "Throws", [] { throw std::runtime_error("menu fault"); });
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

  // A menu entry's action that throws is stopped at the callback's barrier: logged, and the
  // loop turns on (an exception through GTK's C frames would end the process).
  {
    std::vector<std::string> logged;
    base::LogSink prev = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
    GtkWidget* fault = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w && !fault; w = w->next) {
      GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
      if (!child || !GTK_IS_MENU(child)) continue;
      GList* items = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList* i = items; i && !fault; i = i->next) {
        const gchar* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
        if (label && std::string(label) == "Fault") fault = GTK_WIDGET(i->data);
      }
      g_list_free(items);
    }
    g_list_free(toplevels);
    ASSERT_NE(fault, nullptr) << "the menu's entries are not found";
    gtk_menu_item_activate(GTK_MENU_ITEM(fault));
    base::SetLogSink(prev);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("[Tray] exception stopped: menu fault"), std::string::npos) << logged[0];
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
