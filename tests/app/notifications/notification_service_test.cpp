// Server notifications: the endpoint, the session each list belongs to, what counts as new,
// when a desktop notification is raised, and the error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/notifications/notification_service.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

class FakeHttp final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    std::lock_guard lk(mu);
    requests.push_back(req);
    if (during) during();
    if (replies.empty()) return base::HttpResponse{200, {}, R"({"data":[],"unread_count":0})", ""};
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
  void Reply(int status, std::string body) { replies.push_back({status, {}, std::move(body), ""}); }
  std::mutex mu;
  std::vector<base::HttpRequest> requests;
  std::deque<base::HttpResponse> replies;
  std::function<void()> during;
};

std::string Header(const base::HttpRequest& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "";
}

struct Fixture {
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<platform::RecordingToaster> toaster = std::make_shared<platform::RecordingToaster>();
  authSessionOrigin session;
  NotificationService service{{NotificationAccount{[this] { return session; },
                                                   [this] { return session.token; }},
                               {},
                               http,
                               [] { return std::string("https://gw.example/v1"); },
                               "0.46.25",
                               toaster,
                               nullptr}};
};

TEST(NotificationServiceTest, Endpoints) {
  struct Case {
    const char* base;
    const char* trigger;
    std::vector<std::string> extra;
    const char* url;
  } cases[] = {
      {"https://h/functions/v1", "any", {}, "https://h/functions/v1/notifications?trigger=any"},
      {"https://h/V1", "login", {}, "https://h/V1/notifications?trigger=login"},
      {"https://h/api?b=2&a=1", "any", {}, "https://h/api/v1/notifications?a=1&b=2&trigger=any"},
      {"https://h/v1", "", {"seen"}, "https://h/v1/notifications/seen"},
  };
  for (const auto& c : cases) {
    auto url = notificationsEndpointURL(c.base, c.trigger, c.extra);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.url) << c.base;
  }
  EXPECT_FALSE(notificationsEndpointURL("::", "any", {}));
}

TEST(NotificationServiceTest, SignedOutPollsAskForLoginNotificationsWithoutAToken) {
  Fixture f;
  f.service.pollOnce();
  f.session = {"tok", 1, false};
  f.service.pollOnce();
  ASSERT_EQ(f.http->requests.size(), 2u);
  EXPECT_THAT(f.http->requests[0].url, ::testing::EndsWith("?trigger=login"));
  EXPECT_EQ(f.http->requests[0].bearer_token, "");
  EXPECT_THAT(f.http->requests[1].url, ::testing::EndsWith("?trigger=any"));
  EXPECT_EQ(f.http->requests[1].bearer_token, "tok");
  EXPECT_EQ(Header(f.http->requests[1], "X-App-Version"), "0.46.25");
}

TEST(NotificationServiceTest, NewNotificationsRaiseOneToastOnlyWhileTheWindowIsNotFocused) {
  Fixture f;
  f.session = {"tok", 1, false};
  f.http->Reply(200, R"({"data":[{"id":"a","message":"hello"}],"unread_count":1})");
  f.service.pollOnce();  // focused: no toast
  EXPECT_TRUE(f.toaster->Shown().empty());
  // No shell: simulate the blur the UI would send.
  struct Ctx final : platform::ShellContext {
    std::map<std::string, std::function<void(const json&)>> handlers;
    void EmitEvent(const std::string&, const json&) override {}
    void OnEvent(const std::string& n, std::function<void(const json&)> h) override { handlers[n] = h; }
    void ShowWindow() override {}
    void HideWindow() override {}
    void UnminimiseWindow() override {}
    bool IsWindowMinimised() override { return false; }
    void SetWindowSize(int, int) override {}
    void SetWindowMinSize(int, int) override {}
    void CentreWindow() override {}
    void Quit() override {}
    base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions&) override { return std::string(); }
    base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
    base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
    std::string URL() override { return ""; }
  } ctx;
  f.service.startup(&ctx);
  ctx.handlers["ombrel:window-blur"](nullptr);
  f.http->Reply(200, R"({"data":[{"id":"a","message":"hello"},{"id":"b","message":" "},{"id":"c","message":"x"}],"unread_count":3})");
  f.service.pollOnce();
  ASSERT_EQ(f.toaster->Shown().size(), 1u);
  EXPECT_EQ(f.toaster->Shown()[0].second, "You have new notifications in Ombrel.");
  EXPECT_EQ(f.toaster->Shown()[0].first, "Ombrel");
  EXPECT_FALSE(f.service.notifyWatcherAlert("   "));
  EXPECT_EQ(f.toaster->Shown().size(), 1u);
  ctx.handlers["ombrel:window-focus"](nullptr);
  EXPECT_FALSE(f.service.notifyWatcherAlert("Shields down"));
  EXPECT_EQ(f.toaster->Shown().size(), 1u);
}

TEST(NotificationServiceTest, AListOfAnotherSessionIsDiscarded) {
  Fixture f;
  f.session = {"tok", 1, false};
  f.http->Reply(200, R"({"data":[{"id":"a"}],"unread_count":1})");
  ASSERT_TRUE(f.service.FetchNotifications());
  f.http->during = [&] { f.session = {"other", 2, false}; };
  f.http->Reply(200, R"({"data":[{"id":"z"}],"unread_count":1})");
  auto r = f.service.FetchNotifications();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "notification request discarded after authentication session changed");
  f.http->during = nullptr;
  // The cache holds the first session's list, shown as empty to the new session.
  EXPECT_TRUE(f.service.GetCachedNotifications().Data.empty());
  f.session = {"tok", 1, false};
  EXPECT_EQ(f.service.GetCachedNotifications().Data.size(), 1u);
}

TEST(NotificationServiceTest, ErrorTextsAndMarkingSeen) {
  Fixture f;
  f.http->Reply(500, R"({"message":"  ","error":"boom"})");
  EXPECT_EQ(f.service.FetchNotifications().error().Message(), "request failed with status 500: boom");
  f.http->Reply(502, "<html>bad gateway</html>");
  EXPECT_EQ(f.service.FetchNotifications().error().Message(), "request failed with status 502");
  size_t before = f.http->requests.size();
  EXPECT_FALSE(f.service.MarkSeen({}));
  EXPECT_EQ(f.http->requests.size(), before);
  EXPECT_EQ(f.service.MarkSeen({"a"}).Message(), "not authenticated");
  f.session = {"tok", 1, false};
  EXPECT_FALSE(f.service.MarkSeen({"a"}));
  EXPECT_EQ(f.http->requests.back().url, "https://gw.example/v1/notifications/seen");
  EXPECT_EQ(json::parse(f.http->requests.back().body), json::parse(R"({"seenIds":["a"]})"));
}

}  // namespace
}  // namespace ombrel::app
