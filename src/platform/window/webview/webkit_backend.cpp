// The window on Linux: GTK 3 with a WebKitGTK web view. Every GTK call runs on the thread that
// runs the loop; calls from other threads are handed to it and waited for until it has run them
// or the loop has ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loop_handover.h"
#include "platform/window/webview/webview_module.h"

namespace ombrel::platform {

namespace {

const webview::Host* gHost = nullptr;  // set by the entry, before any window exists

void Log(std::string_view text) {
  if (gHost && gHost->log) gHost->log(text.data(), text.size());
}

// The barrier of every callback GTK and WebKit make into our code: an exception must not
// unwind through their C frames. It is logged, and the callback gives fallback.
template <typename R, typename F>
R Guarded(R fallback, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    try {
      Log(std::string("[Shell] exception stopped: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    Log("[Shell] exception stopped: unknown exception");
  }
  return fallback;
}

class WebKitBackend final : public WindowBackend {
 public:
  WebKitBackend(const WindowOptions& options, std::function<bool()> onCloseRequest)
      : on_close_(std::move(onCloseRequest)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, options.width, options.height);
    gtk_window_set_decorated(window_, !options.frameless);
    if (options.min_width > 0 || options.min_height > 0) {
      ApplyMinSize(options.min_width, options.min_height);
    }
    WebKitSettings* settings = webkit_settings_new();
    // Software rendering: the window must work on displays without GL (Xvfb, remote sessions).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    g_object_unref(settings);
    GdkRGBA bg{options.background[0] / 255.0, options.background[1] / 255.0,
               options.background[2] / 255.0, options.background[3] / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
    if (options.disable_context_menu) {
      g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                             GdkEvent*, WebKitHitTestResult*,
                                                             gpointer) -> gboolean {
                         return TRUE;
                       }),
                       nullptr);
    }
    // Links that leave the bridge open in the browser, not in the window.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitBackend::OnDecidePolicy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitBackend::OnDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&WebKitBackend::OnState), this);
  }

  ~WebKitBackend() override {
    EndRequests();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  void Load(const std::string& url) {
    origin_ = url.substr(0, url.find('/', url.find("//") + 2));
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void Run() override {
    if (!quit_) gtk_main();
    EndRequests();
  }
  void Quit() override {
    OnUI([this] {
      if (quit_.exchange(true)) return;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  void Show() override {
    OnUI([this] {
      gtk_widget_show_all(GTK_WIDGET(window_));
      gtk_window_present(window_);
    });
  }
  void Hide() override {
    OnUI([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
  }
  void Unminimise() override {
    OnUI([this] { gtk_window_deiconify(window_); });
  }
  bool IsMinimised() override { return minimised_; }
  void SetSize(int width, int height) override {
    OnUI([=, this] { gtk_window_resize(window_, width, height); });
  }
  void SetMinSize(int width, int height) override {
    OnUI([=, this] { ApplyMinSize(width, height); });
  }
  void LiftMinSize(bool lifted) override {
    OnUI([=, this] {
      if (lifted == min_lifted_) return;
      min_lifted_ = lifted;
      if (lifted) {
        GdkGeometry none{};
        gtk_window_set_geometry_hints(window_, nullptr, &none, GdkWindowHints(0));
        return;
      }
      // The window was moved and sized from outside GTK; GTK may not have read that yet and
      // would hold the minimum against the stale size, resizing the window back up. It takes
      // the size the window has now before the minimum holds again.
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
        int x = 0, y = 0, w = 0, h = 0;
        gdk_window_get_geometry(gdk, &x, &y, &w, &h);
        if (w > 0 && h > 0) gtk_window_resize(window_, w, h);
      }
      ApplyMinSize(min_width_, min_height_);
    });
  }
  void Centre() override {
    OnUI([this] {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                                : gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    });
  }

  void Minimise() override {
    OnUI([this] { gtk_window_iconify(window_); });
  }
  // The same path as the window manager's close button.
  void RequestClose() override {
    OnUI([this] { OnDelete(GTK_WIDGET(window_), nullptr, this); });
  }
  // The window manager moves the window while the pointer's first button stays down.
  void BeginMove(int x, int y) override {
    OnUI([=, this] { gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME); });
  }

  // A dialog the loop never ran (it ended first) answers as dismissed.
  base::Result<std::string> MessageDialog(const MessageDialogOptions& options) override {
    std::string chosen = options.cancel_button;
    OnUI([&] {
      GtkMessageType type = GTK_MESSAGE_INFO;
      if (options.type == "warning") type = GTK_MESSAGE_WARNING;
      if (options.type == "error") type = GTK_MESSAGE_ERROR;
      if (options.type == "question") type = GTK_MESSAGE_QUESTION;
      GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type,
                                                 GTK_BUTTONS_NONE, "%s", options.title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               options.message.c_str());
      std::vector<std::string> buttons = options.buttons;
      if (buttons.empty()) buttons.push_back("OK");
      for (size_t i = 0; i < buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
        if (buttons[i] == options.default_button) {
          gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(i));
        }
      }
      int response = gtk_dialog_run(GTK_DIALOG(dialog));
      if (response >= 0 && static_cast<size_t>(response) < buttons.size()) {
        chosen = buttons[static_cast<size_t>(response)];
      }
      gtk_widget_destroy(dialog);
    });
    return chosen;
  }

  base::Result<std::string> FileDialog(const FileDialogOptions& options, bool save) override {
    std::string chosen;
    OnUI([&] {
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          options.title.c_str(), window_,
          save ? GTK_FILE_CHOOSER_ACTION_SAVE
               : (options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
          "_Cancel",
          GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.default_directory.empty()) {
        gtk_file_chooser_set_current_folder(chooser, options.default_directory.c_str());
      }
      if (save && !options.default_filename.empty()) {
        gtk_file_chooser_set_current_name(chooser, options.default_filename.c_str());
      }
      for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.display_name.c_str());
        // Our own rule, not GTK's patterns: names without regard to case (as Windows games are
        // named) and runnable files without an extension.
        gtk_file_filter_add_custom(
            filter, GTK_FILE_FILTER_FILENAME,
            [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
              return Guarded<gboolean>(FALSE, [&] {
                return info->filename &&
                       FileDialogFilterAccepts(*static_cast<FileDialogFilter*>(data), info->filename);
              });
            },
            new FileDialogFilter(f), [](gpointer data) { delete static_cast<FileDialogFilter*>(data); });
        gtk_file_chooser_add_filter(chooser, filter);
      }
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(chooser)) {
          chosen = path;
          g_free(path);
        }
      }
      gtk_widget_destroy(dialog);
    });
    return chosen;
  }

 private:
  // A call handed to the loop. The caller waits until it is answered: run, or cancelled unrun
  // when the loop ends first (a loop that has ended runs nothing it was handed).
  struct Request {
    enum class State { queued, running, done, cancelled };
    const std::function<void()>* fn;  // the caller's, which waits as long as it may run
    std::mutex mu;
    std::condition_variable answered;
    State state = State::queued;  // under mu
  };
  // What the loop's source holds: the request outlives a caller that was answered by the
  // loop's end, and the source is dropped only when the loop's context is.
  struct Posted {
    WebKitBackend* backend;
    std::shared_ptr<Request> request;
  };

  // Runs fn on the loop's thread and waits for it (at once when already there); false, and fn
  // not run, when the loop ends before it runs it or has ended already.
  bool OnUI(const std::function<void()>& fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
      fn();
      return true;
    }
    auto request = std::make_shared<Request>();
    request->fn = &fn;
    {
      std::lock_guard lk(requests_mu_);
      if (loop_ended_) return false;
      requests_.push_back(request);
    }
    // Always queued, never run on this thread: a context nobody iterates would otherwise be
    // taken by the caller, and GTK called off the loop's thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);  // ahead of redraws, as an invoke would be
    g_source_set_callback(source, &WebKitBackend::RunRequest, NewForLoop<Posted>(this, request),
                          [](gpointer data) { delete TakenOnLoop<Posted>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
    std::unique_lock lk(request->mu);
    request->answered.wait(lk, [&] {
      return request->state == Request::State::done || request->state == Request::State::cancelled;
    });
    return request->state == Request::State::done;
  }

  static gboolean RunRequest(gpointer data) {
    auto* posted = TakenOnLoop<Posted>(data);
    Request& r = *posted->request;
    {
      std::lock_guard lk(r.mu);
      // Cancelled at the loop's end: its caller and perhaps the back-end are gone.
      if (r.state != Request::State::queued) return G_SOURCE_REMOVE;
      r.state = Request::State::running;
    }
    Guarded(false, [&] {
      (*r.fn)();
      return true;
    });
    posted->backend->Forget(posted->request);
    {
      std::lock_guard lk(r.mu);
      r.state = Request::State::done;  // the caller is answered, whatever fn did
    }
    r.answered.notify_all();
    return G_SOURCE_REMOVE;
  }

  void Forget(const std::shared_ptr<Request>& request) {
    std::lock_guard lk(requests_mu_);
    std::erase(requests_, request);
  }

  // The loop has ended: every call still queued is answered unrun, and later ones at once.
  void EndRequests() {
    std::vector<std::shared_ptr<Request>> left;
    {
      std::lock_guard lk(requests_mu_);
      loop_ended_ = true;
      left.swap(requests_);
    }
    for (const auto& r : left) {
      {
        std::lock_guard lk(r->mu);
        if (r->state == Request::State::queued) r->state = Request::State::cancelled;
      }
      r->answered.notify_all();
    }
  }

  void ApplyMinSize(int width, int height) {
    min_width_ = width;
    min_height_ = height;
    if (min_lifted_) return;  // holds again when lowered
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                  width > 0 || height > 0 ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<WebKitBackend*>(self_ptr);
    // A close that fails keeps the window.
    const bool keep = Guarded(true, [&] { return self->on_close_ && self->on_close_(); });
    if (!keep) {
      self->quit_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    }
    return TRUE;  // the window is destroyed with the back-end, not by the close
  }

  static gboolean OnState(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    static_cast<WebKitBackend*>(self_ptr)->minimised_ =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self_ptr) {
    const std::optional<gboolean> decided = Guarded<std::optional<gboolean>>(
        std::nullopt, [&] { return std::optional<gboolean>(DecidePolicy(view, decision, type, self_ptr)); });
    if (decided) return *decided;
    webkit_policy_decision_ignore(decision);  // a decision that failed refuses the navigation
    return TRUE;
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<WebKitBackend*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    std::string uri = webkit_uri_request_get_uri(req);
    if (uri.rfind(self->origin_ + "/", 0) == 0 || uri == self->origin_) return FALSE;
    // Anything else never loads inside the window.
    webkit_policy_decision_ignore(decision);
    Log("[Shell] navigation outside the UI refused");
    return TRUE;
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string origin_;
  std::function<bool()> on_close_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> minimised_{false};
  std::mutex requests_mu_;
  std::vector<std::shared_ptr<Request>> requests_;  // handed to the loop, not yet answered
  bool loop_ended_ = false;                          // under requests_mu_
  // The minimum size last set, and whether it is lifted; the loop's thread only.
  int min_width_ = 0, min_height_ = 0;
  bool min_lifted_ = false;
};

}  // namespace

}  // namespace ombrel::platform

extern "C" __attribute__((visibility("default"))) ombrel::platform::WindowBackend* ombrel_webview_new_backend(
    const ombrel::platform::webview::Host* host, const ombrel::platform::WindowOptions* options,
    const std::string* url, std::function<bool()>* onCloseRequest, std::string* error) {
  using namespace ombrel::platform;
  if (!host || host->version != webview::kModuleVersion) {
    *error = "the web view module is of another build";
    return nullptr;
  }
  gHost = host;
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "cannot open the display";
    return nullptr;
  }
  auto backend = std::make_unique<WebKitBackend>(*options, std::move(*onCloseRequest));
  backend->Load(*url);
  return backend.release();
}
