// The loopback bridge: calls reach the bound handlers only with the token, from the bridge's own
// origin and Host; events travel both ways over the WebSocket; answers carry the page policy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors/log.h"
#include "platform/shell/bridge_policy.h"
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
  void SetUp() override { Start(std::chrono::seconds(30)); }

  void Start(std::chrono::milliseconds read_timeout) {
    server_.reset();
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
           if (name == "ombrel:throw") throw std::runtime_error("ui handler fault");
           if (name == "ombrel:block") {
             std::unique_lock lk(mu_);
             cv_.wait(lk, [&] { return unblocked_; });
           }
           std::lock_guard lk(mu_);
           ui_events_.push_back({name, payload});
           cv_.notify_all();
         },
         read_timeout});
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

  // A descriptor limit that leaves room more than this process holds now. UndefinedBehaviorSanitizer
  // checks the first virtual call of each type by reading the object through a pipe, which
  // cannot be opened once the descriptors are gone: it would take those calls for calls on
  // broken objects. The bridge's calls (a connection answered and closed, the log's clock, the
  // texts of the errors) are made once here, before the limit drops.
  rlimit LimitWithRoomFor(int room) {
    EXPECT_EQ(Call(R"({"object":"App","method":"Echo"})", Good())->status, 200);
    base::Logf("[test] {}; {}; {}", beast::error_code(boost::asio::error::no_descriptors).message(),
               beast::error_code(boost::asio::error::eof).message(),
               beast::error_code(boost::asio::error::operation_aborted).message());
    int open_now = 0;
    for (int fd = 0; fd < 4096; ++fd) open_now += ::fcntl(fd, F_GETFD) != -1;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(open_now + room);
    return limit;
  }

  std::shared_ptr<BridgeTable> table_ = std::make_shared<BridgeTable>();
  std::unique_ptr<BridgeServer> server_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> ui_events_;
  bool unblocked_ = false;  // releases an "ombrel:block" event's handler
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

// A handler's fault (a text where it reads a number) answers its own call with an error and a
// log line; the bridge goes on, and so does the UI's event thread.
TEST_F(BridgeServerTest, AnExceptionInAHandlerIsAnErrorAnswer) {
  std::vector<std::string> lines;
  std::mutex lines_mu;
  base::LogSink prev = base::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(lines_mu);
    lines.emplace_back(l);
  });
  table_->Bind("App", "Throw", [](const json& args) -> base::Result<json> {
    return args.at(0).value("lengthScale", 0.0);
  });
  auto res = Call(R"({"object":"App","method":"Throw","args":[{"lengthScale":"1.0"}]})", Good());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_THAT(json::parse(res->body)["error"].get<std::string>(),
              ::testing::StartsWith("App.Throw: exception: "));
  EXPECT_THAT(json::parse(res->body)["error"].get<std::string>(), HasSubstr("must be number"));
  EXPECT_EQ(Call(R"({"object":"App","method":"Echo","args":[1]})", Good())->status, 200);

  EventClient page(port_, "/events?token=" + server_->Token(), server_->Origin());
  ASSERT_FALSE(page.handshake_error());
  page.Write(R"({"name":"ombrel:throw"})");
  page.Write(R"({"name":"ombrel:after"})");
  {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(5), [&] { return ui_events_.size() == 1; }));
    EXPECT_EQ(ui_events_[0].first, "ombrel:after");
  }
  base::SetLogSink(prev);
  std::lock_guard lk(lines_mu);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("[Bridge] exception stopped: ") != std::string::npos; }),
            2);
}

// A page that floods the bridge with events fills their queue: the first dropped event is told,
// then how many were dropped, not one line each.
TEST_F(BridgeServerTest, DroppedUIEventsAreToldOnceAndCounted) {
  std::vector<std::string> lines;
  std::mutex lines_mu;
  base::LogSink prev = base::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(lines_mu);
    if (l.find("UI event") != std::string_view::npos) lines.emplace_back(l);
  });
  EventClient page(port_, "/events?token=" + server_->Token(), server_->Origin());
  ASSERT_FALSE(page.handshake_error());
  constexpr int kSent = 6000;
  page.Write(R"({"name":"ombrel:block"})");
  for (int i = 1; i < kSent; ++i) page.Write(R"({"name":"ombrel:x"})");
  auto told = [&] {
    std::lock_guard lk(lines_mu);
    return !lines.empty();
  };
  for (int i = 0; i < 1000 && !told(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(told());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the rest of the flood is read
  {
    std::lock_guard lk(mu_);
    unblocked_ = true;
  }
  cv_.notify_all();
  // Every event is either handled or counted among the dropped.
  auto dropped = [&] {
    std::lock_guard lk(lines_mu);
    int n = 0;
    for (const std::string& l : lines) {
      auto at = l.find("while the queue was full: ");
      if (at != std::string::npos) n += std::stoi(l.substr(at + 26));
    }
    return n;
  };
  auto handled = [&] {
    std::lock_guard lk(mu_);
    return static_cast<int>(ui_events_.size());
  };
  for (int i = 0; i < 1000 && handled() + dropped() < kSent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  base::SetLogSink(prev);
  EXPECT_EQ(handled() + dropped(), kSent);
  EXPECT_GT(dropped(), 1000);
  std::lock_guard lk(lines_mu);
  EXPECT_LE(lines.size(), 4u) << lines.size() << " lines";
  EXPECT_THAT(lines.front(), HasSubstr("[Bridge] UI event dropped: queue full"));
}

}  // namespace
}  // namespace ombrel::platform

namespace ombrel::platform {
namespace {

// The stand-in answer belongs to objects this build lacks; a built object's misspelt method is
// an unknown method.
TEST(BridgeTableTest, AFallbackAnswersOnlyForAnObjectWithNoMethods) {
  BridgeTable table;
  auto notBuilt = [](const json&) -> base::Result<json> { return base::Failf("not available in this build"); };
  table.BindFallback("App", notBuilt);
  table.BindFallback("UpdateService", notBuilt);
  table.Bind("App", "GetAppVersion", [](const json&) -> base::Result<json> { return "1"; });
  EXPECT_EQ(table.Call("App", "GetAppVersion", json::array()).value(), "1");
  auto misspelt = table.Call("App", "GetAppVersio", json::array());
  ASSERT_FALSE(misspelt);
  EXPECT_EQ(misspelt.error().Message(), "unknown method App.GetAppVersio");
  EXPECT_FALSE(table.Find("App", "GetAppVersio"));
  auto unbuilt = table.Call("UpdateService", "CheckForUpdates", json::array());
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().Message(), "not available in this build");
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A page can send a megabyte of brackets; the bridge answers it and lives on. The message's
// object is one level, so its arguments may nest 511 more.
TEST(BridgePolicyTest, NestingIsBoundedWhenParsing) {
  const std::string deeper = "JSON nesting deeper than 512 levels";
  auto deep = ParseBridgeCall(R"({"object":"App","method":"Echo","args":)" + Nested(100000) + "}");
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().Message(), HasSubstr(deeper));
  auto event = ParseBridgeEvent(R"({"name":"x","payload":)" + Nested(100000) + "}");
  ASSERT_FALSE(event);
  EXPECT_THAT(event.error().Message(), HasSubstr(deeper));
  auto at_limit = ParseBridgeCall(R"({"object":"App","method":"Echo","args":)" + Nested(511) + "}");
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_TRUE(at_limit->args.is_array());
  auto past = ParseBridgeCall(R"({"object":"App","method":"Echo","args":)" + Nested(512) + "}");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Message(), "invalid JSON: " + deeper);
  auto broken = ParseBridgeCall(R"({"object":"App","method":"Echo","args":[1,]})");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Message(), HasSubstr("invalid JSON: invalid character ']'"));
}

TEST_F(BridgeServerTest, ADeeplyNestedCallIsRefusedAndTheBridgeLivesOn) {
  const std::string body = R"({"object":"App","method":"Fail","args":)" + Nested(100000) + "}";
  ASSERT_LT(body.size(), 1u << 20);
  auto res = Call(body, Good());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_THAT(json::parse(res->body)["error"].get<std::string>(),
              HasSubstr("JSON nesting deeper than 512 levels"));
  EXPECT_EQ(Call(R"({"object":"App","method":"Echo","args":[1]})", Good())->status, 200);
}

// A call over the size limit is answered, not dropped: the page has an error to show. The
// bridge then serves the next call as before.
TEST_F(BridgeServerTest, ACallOverTheSizeLimitIsAnsweredTooLarge) {
  const std::string big = R"({"object":"App","method":"Echo","args":[")" + std::string(2u << 20, 'x') + R"("]})";
  auto res = Call(big, Good());
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(json::parse(res->body)["error"], "the request is too large: a call carries at most 1 MiB");
  const std::string fits = R"({"object":"App","method":"Echo","args":[")" + std::string((1u << 20) - 64, 'x') + R"("]})";
  ASSERT_LE(fits.size(), 1u << 20);
  EXPECT_EQ(Call(fits, Good())->status, 200);
}

// True when the peer closed the connection within the wait.
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(BridgeServerTest, AnIdleOrTricklingConnectionIsClosed) {
  Start(std::chrono::milliseconds(300));
  int idle = Connect(port_);
  ASSERT_GE(idle, 0);
  int trickle = Connect(port_);
  ASSERT_GE(trickle, 0);
  ASSERT_EQ(::send(trickle, "POST /call HTTP/1.1\r\n", 22, MSG_NOSIGNAL), 22);
  EXPECT_TRUE(ClosedWithin(idle, std::chrono::seconds(5)));
  EXPECT_TRUE(ClosedWithin(trickle, std::chrono::seconds(5)));
  ::close(idle);
  ::close(trickle);
  EXPECT_EQ(Call(R"({"object":"App","method":"Echo"})", Good())->status, 200);
}

// Another local process opens connections until this one runs out of descriptors; accepting
// fails then, and must start again once they are closed.
TEST_F(BridgeServerTest, RunningOutOfDescriptorsDoesNotStopTheBridge) {
  int opened[2], release[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(release), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit low = LimitWithRoomFor(4);  // a few accepted connections
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);
    rlimit mine = saved;
    ::setrlimit(RLIMIT_NOFILE, &mine);
    for (int i = 0; i < 32; ++i) (void)Connect(port_);
    char c = 1;
    (void)!::write(opened[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(release[0]);
  char c = 0;
  ASSERT_EQ(::read(opened[0], &c, 1), 1);
  // The bridge accepts what it can and then fails for want of descriptors.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(opened[0]);
  ::close(opened[1]);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto res = client.Post("/call", Good(), R"({"object":"App","method":"Echo","args":[2]})",
                         "application/json");
  ASSERT_TRUE(res) << "no answer after the descriptors came back";
  EXPECT_EQ(res->status, 200);
}

// Another local user's idle connections hold every descriptor the bridge may have, and keep
// them: the UI's call is answered all the same, in place of the longest-waiting of them.
TEST_F(BridgeServerTest, IdleConnectionsGiveWayToACall) {
  int opened[2], release[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(release), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit low = LimitWithRoomFor(8);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);
    for (int i = 0; i < 64; ++i) (void)Connect(port_);
    char c = 1;
    (void)!::write(opened[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // held until the parent closes its end
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(release[0]);
  // The call's socket is made before the limit drops: it is the bridge that is short.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  char c = 0;
  ASSERT_EQ(::read(opened[0], &c, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the bridge is out of descriptors
  {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string request = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nOrigin: " + server_->Origin() + "\r\nX-Ombrel-Token: " + server_->Token() +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 45\r\n\r\n" +
                                R"({"object":"App","method":"Echo","args":[3]})" + "  ";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 5000) == 1;
    char buf[64] = {};
    const ssize_t got = answered ? ::recv(fd, buf, sizeof(buf) - 1, 0) : -1;
    ::close(fd);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(opened[0]);
    ::close(opened[1]);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(answered) << "no answer while idle connections held the descriptors";
    ASSERT_GT(got, 0);
    EXPECT_THAT(std::string(buf, static_cast<size_t>(got)), ::testing::StartsWith("HTTP/1.1 200"));
  }
}

// Calls run on a few threads, not one each; beyond the queue they are refused at once.
TEST_F(BridgeServerTest, CallsRunOnABoundedPool) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, most{0};
  table_->Bind("App", "Park", [&](const json&) -> base::Result<json> {
    int now = ++running;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
    --running;
    return json(true);
  });
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 100; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(20, 0);
      auto res = client.Post("/call", Good(), R"({"object":"App","method":"Park"})", "application/json");
      return res ? res->status : -1;
    }));
  }
  // The refused ones answer while the others are parked.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int refused = 0;
  for (auto& c : calls) {
    if (c.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      EXPECT_EQ(c.get(), 503);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LE(most.load(), 8);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& c : calls) {
    if (c.valid()) {
      EXPECT_EQ(c.get(), 200);
    }
  }
}

}  // namespace
}  // namespace ombrel::platform
