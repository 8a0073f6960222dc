#include "platform/notify/toaster.h"

#include <libnotify/notify.h>

#include <cstdlib>

namespace ombrel::platform {

base::Error RecordingToaster::Show(const base::Context& ctx, const std::string& title,
                                   const std::string& message) {
  if (auto err = ctx.Err()) return err;
  std::lock_guard lk(mu_);
  if (failure_) return failure_;
  shown_.emplace_back(title, message);
  return {};
}

std::vector<std::pair<std::string, std::string>> RecordingToaster::Shown() {
  std::lock_guard lk(mu_);
  return shown_;
}

void RecordingToaster::FailWith(base::Error err) {
  std::lock_guard lk(mu_);
  failure_ = std::move(err);
}

namespace {

class LibnotifyToaster final : public Toaster {
 public:
  base::Error Show(const base::Context& ctx, const std::string& title,
                   const std::string& message) override {
    if (auto err = ctx.Err()) return err;
    // Notification servers may read the body as markup: escape it so it stays text.
    gchar* body = g_markup_escape_text(message.c_str(), -1);
    NotifyNotification* n = notify_notification_new(title.c_str(), body, nullptr);
    g_free(body);
    GError* error = nullptr;
    bool ok = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!ok) {
      std::string why = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return base::Error::New(why);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Toaster> DesktopToaster(const std::string& app_name) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus && *bus && (notify_is_initted() || notify_init(app_name.c_str()))) {
    return std::make_shared<LibnotifyToaster>();
  }
  return std::make_shared<RecordingToaster>();
}

}  // namespace ombrel::platform
