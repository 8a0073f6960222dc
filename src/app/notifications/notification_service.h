// The product's server notifications for the UI: fetched from the AI gateway, cached for the
// session that fetched them, polled every 500 s, marked as seen; and the application's desktop
// notifications (new server notifications and screen-watcher alerts while the window is not
// focused, and the close-to-tray notice). A list fetched for one account never reaches another
// account's view: the session is compared after the request and before every side effect.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/records.h"
#include "app/settings/settings.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/http/http_message.h"
#include "platform/notify/toaster.h"
#include "platform/shell/bridge_table.h"
#include "platform/shell/shell_context_hold.h"

namespace ombrel::app {

struct OmbrelNotification {
  std::shared_ptr<const nlohmann::json> raw;  // the server's object, passed to the UI unchanged; none: null
  std::string ID() const;
  std::string Message() const;
};

struct NotificationsResponse {
  std::vector<OmbrelNotification> Data;  // "data"
  int64_t UnreadCount = 0;               // "unread_count"
  nlohmann::json ToJson() const;
};

// What the service needs of the account service; absent functions make it unscoped.
struct NotificationAccount {
  std::function<authSessionOrigin()> currentSessionOrigin;
  std::function<std::string()> accessToken;
};

struct NotificationServiceOptions {
  std::optional<NotificationAccount> account;
  // The settings' notification record, read on every use; absent means every setting is on.
  std::function<NotificationSettings()> settings;
  std::shared_ptr<base::HttpDoer> http;
  std::function<std::string()> gatewayURL;
  std::string version;
  std::shared_ptr<platform::Toaster> toaster;
  base::Clock* clock = nullptr;
};

bool notificationSessionOriginsMatch(const authSessionOrigin& a, const authSessionOrigin& b);
base::Result<std::string> notificationsEndpointURL(const std::string& gatewayBase,
                                                   const std::string& trigger,
                                                   const std::vector<std::string>& extra);
std::vector<OmbrelNotification> detectNewNotifications(
    const std::vector<OmbrelNotification>& previous, const std::vector<OmbrelNotification>& current);

class NotificationService {
 public:
  explicit NotificationService(NotificationServiceOptions options);
  ~NotificationService();

  void startup(platform::ShellContext* ctx);
  // At the shell's shutdown: the poller outlives the shell's context, and no list it fetches
  // reaches the context once this returns.
  void detachShell();
  base::Result<NotificationsResponse> FetchNotifications();
  base::Result<NotificationsResponse> FetchLoginNotifications();
  NotificationsResponse GetCachedNotifications();
  base::Error MarkSeen(const std::vector<std::string>& ids);
  base::Error StartPolling();
  void StopPolling();

  base::Error notifyWatcherAlert(const std::string& message);
  base::Error notifyClosedToTray();
  base::Error sendWindowsToast(const std::string& message);
  void pollOnce();

 private:
  base::Result<NotificationsResponse> fetchNotificationsByTrigger(const std::string& trigger);
  base::Error doJSONRequest(const std::string& method, const std::string& url,
                            const std::string& token, const nlohmann::json* payload,
                            nlohmann::json* result);
  std::optional<authSessionOrigin> origin();
  bool originStill(const std::optional<authSessionOrigin>& captured);
  NotificationSettings settings();
  bool isWindowFocused();

  NotificationServiceOptions o_;
  base::Context ctx_ = base::Context::Background();
  platform::ShellContextHold shell_;

  std::mutex mu;
  bool windowFocused = true;
  std::vector<OmbrelNotification> lastData;
  int64_t lastUnreadCount = 0;
  authSessionOrigin lastSessionOrigin;
  bool lastSessionScoped = false;
  std::shared_ptr<base::CancelFunc> pollingStop;
  bool pollingActive = false;
  std::vector<std::thread> pollers_;
};

void BindNotificationService(platform::BridgeTable& table, NotificationService& service);

}  // namespace ombrel::app
