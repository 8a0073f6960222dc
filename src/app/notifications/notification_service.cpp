#include "app/notifications/notification_service.h"

#include <nlohmann/json.hpp>
#include <set>

#include "app/auth/api/base_url.h"
#include "app/shell/app.h"
#include "app/shell/bridge/bridge_args.h"
#include "base/errors/barrier.h"
#include "base/formats/bounded_json.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "base/http/url.h"

namespace ombrel::app {

using nlohmann::json;

namespace {

constexpr auto kPollPeriod = std::chrono::seconds(500);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr const char* kDiscarded = "notification request discarded after authentication session changed";

std::string TextField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string OmbrelNotification::ID() const { return raw && raw->is_object() ? TextField(*raw, "id") : ""; }
std::string OmbrelNotification::Message() const {
  return raw && raw->is_object() ? TextField(*raw, "message") : "";
}

json NotificationsResponse::ToJson() const {
  json data = json::array();
  for (const auto& n : Data) data.push_back(n.raw ? *n.raw : json());
  return {{"data", data}, {"unread_count", UnreadCount}};
}

bool notificationSessionOriginsMatch(const authSessionOrigin& a, const authSessionOrigin& b) {
  if (a.token.empty() && b.token.empty()) return true;
  return a.token == b.token && a.generation == b.generation &&
         a.accountCreated == b.accountCreated;
}

base::Result<std::string> notificationsEndpointURL(const std::string& gatewayBase,
                                                   const std::string& trigger,
                                                   const std::vector<std::string>& extra) {
  auto url = base::ParseURL(gatewayBase);
  if (!url) {
    return base::Fail(base::Wrapf(url.error(), "invalid gateway url \"{}\"", gatewayBase));
  }
  std::string lower = base::TrimLower(url->path);
  std::vector<std::string_view> segments;
  if (lower.find("/functions/v1") == std::string::npos && !lower.ends_with("/v1")) {
    segments.push_back("v1");
  }
  segments.push_back("notifications");
  for (const auto& e : extra) segments.push_back(e);
  url->path = joinURLPath(url->path, segments);
  if (!trigger.empty()) {
    auto query = base::ParseQuery(url->raw_query);
    base::QueryValues values = query ? *query : base::QueryValues{};
    values.Set("trigger", trigger);
    url->raw_query = values.Encode();
  }
  return url->String();
}

std::vector<OmbrelNotification> detectNewNotifications(
    const std::vector<OmbrelNotification>& previous, const std::vector<OmbrelNotification>& current) {
  if (current.empty()) return {};
  if (previous.empty()) return current;
  std::set<std::string> seen;
  for (const auto& p : previous) {
    if (auto id = p.ID(); !id.empty()) seen.insert(id);
  }
  std::vector<OmbrelNotification> out;
  for (const auto& c : current) {
    auto id = c.ID();
    if (!id.empty() && !seen.count(id)) out.push_back(c);
  }
  return out;
}

NotificationService::NotificationService(NotificationServiceOptions options)
    : o_(std::move(options)) {
  if (!o_.clock) o_.clock = &base::SystemClock();
  if (!o_.toaster) o_.toaster = std::make_shared<platform::RecordingToaster>();
}

NotificationService::~NotificationService() {
  StopPolling();
  for (auto& t : pollers_) t.join();
}

void NotificationService::startup(platform::ShellContext* ctx) {
  if (!ctx) return;
  shell_.Attach(ctx);
  ctx->OnEvent("ombrel:window-focus", [this](const json&) {
    std::lock_guard lk(mu);
    windowFocused = true;
  });
  ctx->OnEvent("ombrel:window-blur", [this](const json&) {
    std::lock_guard lk(mu);
    windowFocused = false;
  });
}

std::optional<authSessionOrigin> NotificationService::origin() {
  if (!o_.account || !o_.account->currentSessionOrigin) return std::nullopt;
  return o_.account->currentSessionOrigin();
}

bool NotificationService::originStill(const std::optional<authSessionOrigin>& captured) {
  auto now = origin();
  if (!captured || !now) return true;
  return notificationSessionOriginsMatch(*captured, *now);
}

NotificationSettings NotificationService::settings() {
  if (o_.settings) return o_.settings();
  NotificationSettings all;
  all.WatcherAlerts = all.CommandConfirmation = all.ErrorFeedback = all.WindowsNotifications = true;
  return all;
}

bool NotificationService::isWindowFocused() {
  std::lock_guard lk(mu);
  return windowFocused;
}

base::Error NotificationService::doJSONRequest(const std::string& method, const std::string& url,
                                               const std::string& token, const json* payload,
                                               json* result) {
  base::HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  if (payload) req.body = payload->dump();
  req.headers = {{"Content-Type", "application/json"},
                 {"User-Agent", "OmbrelClient/1.0"},
                 {"X-App-Version", VersionText(o_.version)}};
  req.bearer_token = token;
  if (!o_.http) return base::Error::New("request failed: no HTTP client");
  auto res = o_.http->Do(ctx_, req);
  if (!res) return base::Wrap(res.error(), "request failed");
  if (res->status >= 200 && res->status <= 299) {
    if (result && !res->body.empty()) {
      json parsed = base::ParseJson(res->body);
      if (parsed.is_discarded()) return base::Error::New("parse response: invalid JSON");
      *result = std::move(parsed);
    }
    return {};
  }
  json body = base::ParseJson(res->body);
  if (body.is_object()) {
    std::string text(base::TrimUnicodeSpace(TextField(body, "message")));
    if (text.empty()) text = std::string(base::TrimUnicodeSpace(TextField(body, "error")));
    if (!text.empty()) {
      return base::Error::Format("request failed with status {}: {}", res->status, text);
    }
  }
  return base::Error::Format("request failed with status {}", res->status);
}

base::Result<NotificationsResponse> NotificationService::fetchNotificationsByTrigger(
    const std::string& trigger) {
  auto captured = origin();
  std::string url = TRY(notificationsEndpointURL(o_.gatewayURL ? o_.gatewayURL() : "", trigger, {}));
  json body;
  if (auto err = doJSONRequest("GET", url, captured ? captured->token : "", nullptr, &body)) {
    return base::Fail(err);
  }
  NotificationsResponse response;
  if (!body.is_object()) return base::Failf("parse response: expected a JSON object");
  if (auto data = body.find("data"); data != body.end() && data->is_array()) {
    for (const auto& n : *data) response.Data.push_back({std::make_shared<const json>(n)});
  } else if (data != body.end() && !data->is_null()) {
    return base::Failf("parse response: \"data\" must be a list");
  }
  if (auto count = body.find("unread_count"); count != body.end()) {
    if (!count->is_number_integer()) return base::Failf("parse response: \"unread_count\" must be a number");
    response.UnreadCount = count->get<int64_t>();
  }
  if (!originStill(captured)) return base::Failf("{}", kDiscarded);
  {
    std::lock_guard lk(mu);
    lastData = response.Data;
    lastUnreadCount = response.UnreadCount;
    lastSessionOrigin = captured.value_or(authSessionOrigin{});
    lastSessionScoped = captured.has_value();
  }
  if (!originStill(captured)) {
    std::lock_guard lk(mu);
    if (lastSessionScoped && captured && notificationSessionOriginsMatch(lastSessionOrigin, *captured)) {
      lastData.clear();
      lastUnreadCount = 0;
      lastSessionOrigin = {};
      lastSessionScoped = false;
    }
    return base::Failf("{}", kDiscarded);
  }
  return response;
}

base::Result<NotificationsResponse> NotificationService::FetchNotifications() {
  return fetchNotificationsByTrigger("any");
}

base::Result<NotificationsResponse> NotificationService::FetchLoginNotifications() {
  return fetchNotificationsByTrigger("login");
}

NotificationsResponse NotificationService::GetCachedNotifications() {
  auto now = origin();
  std::lock_guard lk(mu);
  if (lastSessionScoped && (!now || !notificationSessionOriginsMatch(lastSessionOrigin, *now))) {
    return {};
  }
  return {lastData, lastUnreadCount};
}

base::Error NotificationService::MarkSeen(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string token;
  if (o_.account && o_.account->accessToken) {
    token = std::string(base::TrimUnicodeSpace(o_.account->accessToken()));
  }
  if (token.empty()) return base::Error::New("not authenticated");
  std::string url = TRY(notificationsEndpointURL(o_.gatewayURL ? o_.gatewayURL() : "", "", {"seen"}));
  json payload{{"seenIds", ids}};
  return doJSONRequest("POST", url, token, &payload, nullptr);
}

void NotificationService::pollOnce() {
  auto captured = origin();
  auto previous = GetCachedNotifications().Data;
  auto fetched = fetchNotificationsByTrigger(captured && !captured->token.empty() ? "any" : "login");
  if (!fetched || !originStill(captured)) return;
  auto fresh = detectNewNotifications(previous, fetched->Data);
  if (!fresh.empty() && !isWindowFocused()) {
    if (!originStill(captured)) return;
    if (settings().WindowsNotifications) {
      std::string message(base::TrimUnicodeSpace(fresh.front().Message()));
      if (message.empty()) message = "You have new notifications in Ombrel.";
      (void)sendWindowsToast(message);
    }
  }
  if (shell_.Attached()) {
    if (!originStill(captured)) return;
    json list = fetched->ToJson()["data"];
    shell_.Emit("ombrel:notifications-updated", {{"notifications", list}, {"unreadCount", fetched->UnreadCount}});
  }
}

void NotificationService::detachShell() { shell_.Release(); }

base::Error NotificationService::StartPolling() {
  std::lock_guard lk(mu);
  if (pollingActive) return {};
  auto stop = base::WithCancel(base::Context::Background());
  pollingStop = std::make_shared<base::CancelFunc>(stop.cancel);
  pollingActive = true;
  pollers_.emplace_back(base::Thread("Notifications", [this, ctx = stop.ctx] {
    auto ticker = o_.clock->NewTicker(kPollPeriod);
    pollOnce();
    while (ticker.C().Receive(ctx)) pollOnce();
    ticker.Stop();
  }));
  return {};
}

void NotificationService::StopPolling() {
  std::shared_ptr<base::CancelFunc> stop;
  {
    std::lock_guard lk(mu);
    if (!pollingActive) return;
    stop = std::move(pollingStop);
    pollingActive = false;
  }
  if (stop && *stop) (*stop)();
}

base::Error NotificationService::sendWindowsToast(const std::string& message) {
  if (auto err = o_.toaster->Show(ctx_, "Ombrel", message)) {
    return base::Wrap(err, "send windows toast");
  }
  return {};
}

base::Error NotificationService::notifyWatcherAlert(const std::string& message) {
  std::string text(base::TrimUnicodeSpace(message));
  if (isWindowFocused() || text.empty()) return {};
  auto s = settings();
  if (!s.WatcherAlerts || !s.WindowsNotifications) return {};
  return sendWindowsToast(text);
}

base::Error NotificationService::notifyClosedToTray() {
  return sendWindowsToast(
      "Ombrel is still running in the system tray. Right-click the tray icon and choose Quit "
      "to close it.");
}

void BindNotificationService(platform::BridgeTable& table, NotificationService& s) {
  table.Bind("NotificationService", "FetchNotifications", [&s](const json&) -> base::Result<json> {
    return TRY(s.FetchNotifications()).ToJson();
  });
  table.Bind("NotificationService", "FetchLoginNotifications",
             [&s](const json&) -> base::Result<json> {
               return TRY(s.FetchLoginNotifications()).ToJson();
             });
  table.Bind("NotificationService", "GetCachedNotifications",
             [&s](const json&) -> base::Result<json> { return s.GetCachedNotifications().ToJson(); });
  table.Bind("NotificationService", "MarkSeen", [&s](const json& args) -> base::Result<json> {
    TRY(s.MarkSeen(TRY(StringsArg(args, 0))));
    return nullptr;
  });
  table.Bind("NotificationService", "StartPolling", [&s](const json&) -> base::Result<json> {
    TRY(s.StartPolling());
    return nullptr;
  });
  table.Bind("NotificationService", "StopPolling", [&s](const json&) -> base::Result<json> {
    s.StopPolling();
    return nullptr;
  });
}

}  // namespace ombrel::app
