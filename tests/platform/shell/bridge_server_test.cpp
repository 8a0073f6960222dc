// The loopback bridge: calls reach the bound handlers only with the token, from the bridge's own
// origin and Host; events travel both ways over the WebSocket; answers carry the page policy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/shell/bridge_server.h"

namespace ombrel::platform {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_->Bind("App", "Echo", [](const json& args) -> base::Result<json> { return args; });
    table_->Bind("App", "Fail", [](const json&) -> base::Result<json> {
      return base::Failf("boom");
    });
    auto server = BridgeServer::Start(
        {table_,
         [](std::string_view path) -> std::optional<BridgeAsset> {
           if (path == "/index.html") return BridgeAsset{"text/html", "<p>ui</p>"};
           return std::nullopt;
         },
         [this](const std::string& name, const json& payload) {
           std::lock_guard lk(mu_);
           ui_events_.push_back({name, payload});
           cv_.notify_all();
         }});
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    port_ = std::stoi(server_->Origin().substr(server_->Origin().rfind(':') + 1));
  }

  httplib::Result Call(const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", port_);
    return client.Post("/call", headers, body, "application/json");
  }
  httplib::Headers Good() {
    return {{"Origin", server_->Origin()}, {"X-Ombrel-Token", server_->Token()}};
  }

  std::shared_ptr<BridgeTable> table_ = std::make_shared<BridgeTable>();
  std::unique_ptr<BridgeServer> server_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> ui_events_;
};

TEST_F(BridgeServerTest, CallsReachTheHandlerWithTheirArguments) {
  auto res = Call(R"({"object":"App","method":"Echo","args":[1,"two"]})", Good());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json::parse(R"([1,"two"])"));
  EXPECT_THAT(res->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));

  res = Call(R"({"object":"App","method":"Fail"})", Good());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(json::parse(res->body)["error"], "boom");
  res = Call(R"({"object":"App","method":"Nope"})", Good());
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(json::parse(res->body)["error"], "unknown method App.Nope");
}

TEST_F(BridgeServerTest, RefusesCallsWithoutTheTokenOriginOrHost) {
  const std::string body = R"({"object":"App","method":"Echo"})";
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {{"Origin", server_->Origin()}}, 403},
      {"wrong token", {{"Origin", server_->Origin()}, {"X-Ombrel-Token", "x"}}, 403},
      {"no origin", {{"X-Ombrel-Token", server_->Token()}}, 403},
      {"other origin", {{"Origin", "http://evil.example"}, {"X-Ombrel-Token", server_->Token()}},
       403},
      {"rebound host",
       {{"Host", "evil.example"}, {"Origin", server_->Origin()},
        {"X-Ombrel-Token", server_->Token()}},
       403},
  };
  for (const auto& c : cases) {
    auto res = Call(body, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
  }
  for (const char* bad : {"", "[]", R"({"object":"App"})", R"({"object":"App","method":"Echo","args":{}})"}) {
    auto res = Call(bad, Good());
    EXPECT_EQ(res->status, 400) << bad;
  }
}

TEST_F(BridgeServerTest, ListsTheObjectsInBoundOrderOnlyWithTheToken) {
  table_->Declare("Zeta");
  table_->Bind("Alpha", "Go", [](const json&) -> base::Result<json> { return json(); });
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/objects", Good());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json::parse(R"([
    {"name":"App","methods":["Echo","Fail"]},
    {"name":"Zeta","methods":[]},
    {"name":"Alpha","methods":["Go"]}])"));
  EXPECT_EQ(client.Get("/objects", httplib::Headers{{"Origin", server_->Origin()}})->status, 403);
}

TEST_F(BridgeServerTest, ServesAssetsAndNothingElse) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<p>ui</p>");
  EXPECT_EQ(client.Get("/../etc/passwd")->status, 404);
}

class EventClient {
 public:
  EventClient(int port, const std::string& target, const std::string& origin) : ws_(ioc_) {
    tcp::resolver resolver(ioc_);
    boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec_);
  }
  beast::error_code handshake_error() const { return ec_; }
  json Read() {
    beast::flat_buffer buf;
    ws_.read(buf);
    return json::parse(beast::buffers_to_string(buf.data()));
  }
  void Write(const std::string& text) { ws_.write(boost::asio::buffer(text)); }

 private:
  boost::asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code ec_;
};

TEST_F(BridgeServerTest, EventsTravelBothWaysOnlyWithTokenAndOrigin) {
  EventClient wrong_token(port_, "/events?token=nope", server_->Origin());
  EXPECT_TRUE(wrong_token.handshake_error());
  EventClient wrong_origin(port_, "/events?token=" + server_->Token(), "http://evil.example");
  EXPECT_TRUE(wrong_origin.handshake_error());

  EventClient page(port_, "/events?token=" + server_->Token(), server_->Origin());
  ASSERT_FALSE(page.handshake_error()) << page.handshake_error().message();
  while (server_->EventClients() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  server_->Emit("ombrel:engine-state", {{"state", "listening"}});
  EXPECT_EQ(page.Read(), json::parse(R"({"name":"ombrel:engine-state","payload":{"state":"listening"}})"));

  page.Write(R"({"name":"ombrel:window-focus"})");
  page.Write("not json");
  page.Write(R"({"name":"ombrel:window-blur","payload":{"x":1}})");
  std::unique_lock lk(mu_);
  ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(5), [&] { return ui_events_.size() == 2; }));
  EXPECT_EQ(ui_events_[0].first, "ombrel:window-focus");
  EXPECT_TRUE(ui_events_[0].second.is_null());
  EXPECT_EQ(ui_events_[1].first, "ombrel:window-blur");
  EXPECT_EQ(ui_events_[1].second["x"], 1);
}

}  // namespace
}  // namespace ombrel::platform
