#include "platform/tray/appindicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "platform/loop_handover.h"
#include "platform/folders/runtime_dir.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

// Hands fn to the GTK loop without waiting; jobs run in the order they were handed over. Each
// runs in a barrier: an exception must not unwind through GTK's C frames.
void OnLoop(std::function<void()> fn) {
  using Job = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (void)base::Barrier("Tray", *TakenOnLoop<Job>(data));
        return G_SOURCE_REMOVE;
      },
      NewForLoop<Job>(std::move(fn)), +[](gpointer data) { delete TakenOnLoop<Job>(data); });
}

// What the loop's thread owns; shared so a job queued before Quit still finds it.
struct LoopState {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* defaultItem = nullptr;
  std::vector<std::unique_ptr<std::function<void()>>> actions;
  // A notification area (a StatusNotifierWatcher) holds the icon. Without one the library falls
  // back to an X11 tray icon, which a bare X server has nowhere to show.
  std::atomic<bool> connected{false};
};

class AppIndicatorTray final : public TrayFacility {
 public:
  explicit AppIndicatorTray(fs::path iconDir) : iconDir_(std::move(iconDir)) {}

  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard lk(mu_);
      if (quit_) return;
    }
    auto state = state_;
    const std::string dir = iconDir_.string();
    OnLoop([state, dir] {
      state->indicator = app_indicator_new("ombrel", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      g_signal_connect(state->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                       G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                         static_cast<LoopState*>(data)->connected = connected != FALSE;
                       }),
                       state.get());
      app_indicator_set_icon_theme_path(state->indicator, dir.c_str());
      // Without a session bus the indicator falls back to a status icon, and its scan of the icon
      // theme's search path for this folder reads past the list's end when the folder is not in
      // it yet: it is put there first, so the scan stops on it.
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
      // A reference of our own: the indicator's goes with it, and the menu must outlive it.
      state->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
      app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
      app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    });
    if (onReady) onReady();
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return quit_; });
    }
    OnLoop([state] {
      if (state->indicator) {
        app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(state->indicator);
        state->indicator = nullptr;
      }
      if (state->menu) {
        gtk_widget_destroy(state->menu);
        g_object_unref(state->menu);
      }
      state->menu = nullptr;
    });
    if (onExit) onExit();
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    quit_ = true;
    cv_.notify_all();
  }

  void SetIcon(const std::string& png) override {
    // The protocol takes icon names from a theme folder: each picture is a file named after
    // its bytes, so a change of picture is a change of name the desktop notices.
    const std::string name = "ombrel-tray-" + base::Sha256Hex(png).substr(0, 16);
    const fs::path file = iconDir_ / (name + ".png");
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << png;
      if (!out) {
        base::Logf("[Tray] write icon {}: failed", file.string());
        return;
      }
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    auto state = state_;
    OnLoop([state, name] {
      if (state->indicator) app_indicator_set_icon_full(state->indicator, name.c_str(), "Ombrel");
    });
  }

  void SetTooltip(const std::string& text) override {
    auto state = state_;
    OnLoop([state, text] {
      if (state->indicator) app_indicator_set_title(state->indicator, text.c_str());
    });
  }

  void AddMenuItem(const std::string& title, const std::string& tooltip,
                   std::function<void()> onClick) override {
    auto state = state_;
    OnLoop([state, title, tooltip, onClick = std::move(onClick)]() mutable {
      if (!state->menu) return;
      GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
      gtk_widget_set_tooltip_text(item, tooltip.c_str());
      state->actions.push_back(std::make_unique<std::function<void()>>(std::move(onClick)));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* fn = static_cast<std::function<void()>*>(data);
                         if (*fn) (void)base::Barrier("Tray", *fn);
                       }),
                       state->actions.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
      gtk_widget_show(item);
      if (!state->defaultItem) {
        state->defaultItem = item;
        app_indicator_set_secondary_activate_target(state->indicator, item);
      }
    });
  }

  void AddSeparator() override {
    auto state = state_;
    OnLoop([state] {
      if (!state->menu) return;
      GtkWidget* sep = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), sep);
      gtk_widget_show(sep);
    });
  }

  // The desktop opens the menu itself on a right click.
  void SetRightClickOpensMenu() override {}

  // No double click in the protocol: the secondary activation targets the first entry
  // ("Show / Hide"), which runs the same action.
  void SetDoubleClick(std::function<void()>) override {}

  bool Displayed() override { return state_->connected; }

 private:
  fs::path iconDir_;
  std::shared_ptr<LoopState> state_ = std::make_shared<LoopState>();
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace

base::Result<std::shared_ptr<TrayFacility>> NewAppIndicatorTray() {
  auto runtime = PrivateRuntimeDir();
  if (!runtime) return std::unexpected(runtime.error());
  const fs::path dir = *runtime / "tray-icons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Failf("create tray icon folder: {}", ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);
  return std::shared_ptr<TrayFacility>(std::make_shared<AppIndicatorTray>(dir));
}

}  // namespace ombrel::platform
