#include "base/http/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/text/version.h"
#include "testing/tcp_peers.h"

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A cpp-httplib server on an ephemeral loopback port. Register handlers on svr, then Start().
class LoopbackServer {
 public:
  ~LoopbackServer() {
    stopping = true;
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    svr.set_keep_alive_timeout(1);
    port_ = svr.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string Url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // Sleeps until the server shuts down, at most for d.
  void Stall(std::chrono::milliseconds d) const {
    for (auto end = std::chrono::steady_clock::now() + d;
         !stopping && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(5ms);
    }
  }

  httplib::Server svr;
  std::atomic<bool> stopping{false};

 private:
  int port_ = 0;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest Get(std::string_view path) {
    HttpRequest r;
    r.url = server_.Url(path);
    return r;
  }
  Result<HttpResponse> Do(const HttpRequest& r) { return client_.Do(Context::Background(), r); }

  LoopbackServer server_;
  HttpClient client_;  // declared after the server: closes its kept connections first
};

TEST_F(HttpClientTest, GetSendsOnlyGivenHeadersAndReadsResponseHeaders) {
  httplib::Headers seen;
  server_.svr.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_header("X-Multi", "a");
    res.set_header("X-Multi", "b");
    res.set_content("hi there", "text/plain");
  });
  server_.Start();

  HttpRequest req = Get("/hello?x=1");
  req.AddHeader("X-Trace", "t-1");
  req.bearer_token = "secret";  // sent by the client as the header
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hi there");
  EXPECT_EQ(resp->url, server_.Url("/hello?x=1"));
  EXPECT_EQ(resp->Header("content-type"), "text/plain");
  EXPECT_EQ(resp->Header("x-multi"), "a");
  EXPECT_THAT(resp->Headers("X-MULTI"), ElementsAre("a", "b"));
  EXPECT_EQ(resp->Header("X-Absent"), "");
  EXPECT_FALSE(resp->HasHeader("X-Absent"));

  EXPECT_EQ(seen.count("User-Agent"), 0u) << "no agent unless asked";
  EXPECT_EQ(seen.count("Expect"), 0u);
  EXPECT_EQ(seen.count("Content-Type"), 0u);
  auto value = [&](const std::string& name) {
    auto it = seen.find(name);  // the multimap compares names without case
    return it == seen.end() ? std::string() : it->second;
  };
  EXPECT_EQ(value("x-trace"), "t-1");
  EXPECT_EQ(value("Authorization"), "Bearer secret");
}

TEST_F(HttpClientTest, OmbrelAgentAndVersionWhenAsked) {
  std::string agent, version, demo_version;
  server_.svr.Get("/v", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    version = req.get_header_value("X-App-Version");
    demo_version = req.get_header_value("X-Ombrel-App-Version");
    res.status = 204;
  });
  server_.Start();

  HttpRequest req = Get("/v");
  SetOmbrelUserAgent(req);
  SetAppVersion(req);
  SetAppVersion(req, "X-Ombrel-App-Version");
  SetAppVersion(req);  // set, not added twice
  auto resp = Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(agent, "OmbrelClient/1.0");
  EXPECT_EQ(version, VersionForWire());
  EXPECT_EQ(demo_version, VersionForWire());
  EXPECT_EQ(req.headers.size(), 3u);
}

TEST_F(HttpClientTest, RequestBodies) {
  struct Seen {
    std::string method, body, content_type, expect, length;
    bool has_type = false;
  } seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    seen = {req.method,
            req.body,
            req.get_header_value("Content-Type"),
            req.get_header_value("Expect"),
            req.get_header_value("Content-Length"),
            req.has_header("Content-Type")};
    res.set_content("ok", "text/plain");
  };
  server_.svr.Post("/r", record);
  server_.svr.Put("/r", record);
  server_.svr.Delete("/r", record);
  server_.Start();

  // Large enough that curl would ask for 100-continue if allowed to; with a NUL inside.
  std::string big(2 * 1024 * 1024, 'b');
  big[10] = '\0';
  const struct {
    std::string method, body, content_type;
  } cases[] = {
      {"POST", R"({"a":1})", "application/json"}, {"POST", big, ""},  {"POST", "", ""},
      {"PUT", "put body", "text/plain"},          {"DELETE", "", ""},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get("/r");
    req.method = c.method;
    req.body = c.body;
    if (!c.content_type.empty()) req.AddHeader("Content-Type", c.content_type);
    auto resp = Do(req);
    ASSERT_TRUE(resp) << c.method << ": " << resp.error().Message();
    EXPECT_EQ(resp->body, "ok");
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    EXPECT_EQ(seen.content_type, c.content_type) << c.method;
    EXPECT_EQ(seen.has_type, !c.content_type.empty()) << "no form type slipped in";
    EXPECT_EQ(seen.expect, "");
    if (c.method != "DELETE") {
      EXPECT_EQ(seen.length, std::to_string(c.body.size())) << c.method;
    }
  }
}

TEST_F(HttpClientTest, RedirectsReturnedUnlessFollowed) {
  server_.svr.Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Location", "/to");
    res.status = 302;
    res.set_content("moved", "text/plain");
  });
  server_.svr.Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  server_.svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Location", "/loop");
    res.status = 307;
  });
  server_.Start();

  auto plain = Do(Get("/from"));
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->Header("Location"), "/to");
  EXPECT_EQ(plain->body, "moved");
  EXPECT_EQ(plain->url, server_.Url("/from"));

  HttpRequest follow = Get("/from");
  follow.follow_redirects = true;
  auto followed = Do(follow);
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "landed");
  EXPECT_EQ(followed->url, server_.Url("/to"));
  EXPECT_FALSE(followed->HasHeader("Location")) << "headers are the final response's only";

  HttpRequest loop = Get("/loop");
  loop.follow_redirects = true;
  loop.max_redirects = 3;
  auto looped = Do(loop);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().Message(),
            fmt::format("Get \"{}\": stopped after 3 redirects", loop.url));
}

TEST_F(HttpClientTest, DeadlinesEndASilentExchange) {
  server_.svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    server_.Stall(10s);
    res.set_content("late", "text/plain");
  });
  server_.Start();

  // The request's own timeout, a context deadline, and both with the context's sooner.
  const struct {
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> ctx_timeout;
  } cases[] = {{200ms, {}}, {{}, 200ms}, {10s, 200ms}};
  for (const auto& c : cases) {
    HttpRequest req = Get("/slow");
    req.timeout = c.timeout;
    auto scoped = c.ctx_timeout ? WithTimeout(Context::Background(), *c.ctx_timeout)
                                : WithCancel(Context::Background());
    ScopedCancel cancel(scoped.cancel);
    auto start = std::chrono::steady_clock::now();
    auto resp = client_.Do(scoped.ctx, req);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), DeadlineExceeded())) << resp.error().Message();
    EXPECT_EQ(resp.error().Message(),
              fmt::format("Get \"{}\": context deadline exceeded", req.url));
    EXPECT_LT(took, 3s);
  }

  auto expired = WithTimeout(Context::Background(), 0ms);
  auto resp = client_.Do(expired.ctx, Get("/slow"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), DeadlineExceeded()));
}

// Without a deadline of the caller's, a peer that accepts and then says nothing (a TLS
// handshake or a reply that never comes) is given up after the client's own limits.
TEST(HttpClientLimitsTest, EveryRequestHasAConnectAndAnOverallLimit) {
  using ombrel::testing::LoopbackPeer;
  LoopbackPeer silent(LoopbackPeer::Behaviour::kSilent);
  struct Case {
    const char* name;
    std::string scheme;
    std::chrono::milliseconds connect_timeout, default_timeout;
    const char* says;
  };
  const Case cases[] = {
      {"a TLS handshake that never completes", "https", 300ms, 60s, "timeout"},
      {"a reply that never comes", "http", 10s, 300ms, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.connect_timeout = c.connect_timeout;
    options.default_timeout = c.default_timeout;
    HttpClient client(options);
    HttpRequest req;
    req.url = fmt::format("{}://127.0.0.1:{}/v1/auth/session", c.scheme, silent.port());
    auto guard = WithCancel(Context::Background());  // no deadline; ends a hung request
    auto pending = std::async(std::launch::async, [&] { return client.Do(guard.ctx, req); });
    ScopedCancel cancel(guard.cancel);  // before the future's end waits for the request
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "still waiting after 10 s";
    auto resp = pending.get();
    ASSERT_FALSE(resp);
    EXPECT_FALSE(Is(resp.error(), ContextCanceled()));
    EXPECT_THAT(resp.error().Message(), HasSubstr(c.says));
  }
  EXPECT_GE(silent.accepted(), 2);
}

TEST_F(HttpClientTest, CancelStopsATransferMidBody) {
  server_.svr.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      server_.Stall(10s);  // then silence
      sink.done();
      return true;
    });
  });
  server_.Start();

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> got_chunk{false};
  std::string received;
  int head_status = 0;
  HttpRequest req = Get("/stream");
  req.on_body_chunk = [&](const HttpResponse& head, std::string_view chunk) {
    head_status = head.status;
    received += chunk;
    got_chunk = true;
    return Error();
  };
  std::atomic<int64_t> cancelled_at{0};
  std::thread canceller([&, cancel = cancel] {
    while (!got_chunk) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // let the client settle into waiting
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel();
  });
  auto resp = client_.Do(ctx, req);
  auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), ContextCanceled())) << resp.error().Message();
  EXPECT_EQ(resp.error().Message(), fmt::format("Get \"{}\": context canceled", req.url));
  EXPECT_EQ(received, "first");
  EXPECT_EQ(head_status, 200);
  auto after_cancel = returned_at - std::chrono::steady_clock::time_point(
                                        std::chrono::steady_clock::duration(cancelled_at.load()));
  EXPECT_LT(after_cancel, 2s);

  // Already cancelled: nothing is sent.
  auto again = client_.Do(ctx, req);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ContextCanceled()));
}

TEST_F(HttpClientTest, BodyCap) {
  const std::string payload(10000, 'z');
  server_.svr.Get("/sized", [payload](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  server_.svr.Get("/chunked", [payload](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [payload](size_t, httplib::DataSink& sink) {
                                       for (int i = 0; i < 10; ++i)
                                         sink.write(payload.data(), 1000);
                                       sink.done();
                                       return true;
                                     });
  });
  server_.Start();

  const struct {
    const char* path;
    uint64_t cap;
    bool stream;
    bool fits;
  } cases[] = {
      {"/sized", 1000, false, false},  {"/chunked", 1000, false, false},
      {"/chunked", 1000, true, false}, {"/sized", 9999, true, false},
      {"/sized", 10000, false, true},  {"/chunked", 10000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} cap {} stream {}", c.path, c.cap, c.stream));
    HttpRequest req = Get(c.path);
    req.max_body_bytes = c.cap;
    std::string streamed;
    if (c.stream) {
      req.on_body_chunk = [&](const HttpResponse&, std::string_view chunk) {
        streamed += chunk;
        return Error();
      };
    }
    auto resp = Do(req);
    if (c.fits) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(c.stream ? streamed : resp->body, payload);
      if (c.stream) {
        EXPECT_EQ(resp->body, "");
      }
    } else {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(Is(resp.error(), BodyTooLarge()));
      EXPECT_EQ(resp.error().Message(),
                fmt::format("Get \"{}\": response body exceeds {} bytes", req.url, c.cap));
      EXPECT_LE(streamed.size(), c.cap);
    }
  }
}

TEST_F(HttpClientTest, SinkSeesTheHeadAndItsErrorStopsTheTransfer) {
  const std::string payload(1 << 20, 'd');
  // Handlers copy what they send: the server may still be writing when the test body ends.
  server_.svr.Get("/file", [payload](const httplib::Request&, httplib::Response& res) {
    res.status = 203;
    res.set_header("X-Part", "7");
    res.set_chunked_content_provider("application/octet-stream",
                                     [payload](size_t, httplib::DataSink& sink) {
                                       for (int i = 0; i < 64; ++i) {
                                         if (!sink.write(payload.data(), payload.size()))
                                           return false;
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  server_.Start();

  const Error disk_full = Error::New("disk full");
  HttpRequest req = Get("/file");
  int calls = 0;
  std::string part;
  int status = 0;
  req.on_body_chunk = [&](const HttpResponse& head, std::string_view) {
    ++calls;
    status = head.status;
    part = head.Header("X-Part");
    return disk_full;
  };
  auto resp = Do(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), disk_full));
  EXPECT_EQ(resp.error().Message(), fmt::format("Get \"{}\": disk full", req.url));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, 203);
  EXPECT_EQ(part, "7");
}

TEST_F(HttpClientTest, TheHeadIsReportedEvenWhenTheBodyBreaksOffBeforeItsFirstByte) {
  server_.svr.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("X-Part", "head");
    res.set_content_provider(64, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  server_.Start();
  HttpRequest req = Get("/cut");
  std::vector<std::pair<int, std::string>> heads;
  req.on_head = [&](const HttpResponse& head) {
    heads.emplace_back(head.status, head.Header("X-Part"));
  };
  auto resp = Do(req);
  ASSERT_FALSE(resp);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0], (std::pair<int, std::string>{401, "head"}));
}

TEST_F(HttpClientTest, ReusesConnections) {
  std::vector<int> ports;
  server_.svr.Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_content("p", "text/plain");
  });
  server_.Start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Do(Get("/p")));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST_F(HttpClientTest, ConcurrentRequestsShareOneClient) {
  server_.svr.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("n"), "text/plain");
  });
  server_.Start();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string n = fmt::format("{}-{}", t, i);
        auto resp = Do(Get("/echo?n=" + n));
        if (resp && resp->status == 200 && resp->body == n) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 80);
}

TEST_F(HttpClientTest, RejectsBadRequestsBeforeSending) {
  server_.Start();
  const struct {
    std::string method, url, header_name, header_value, want;
  } cases[] = {
      {"GET", "ftp://127.0.0.1/x", "", "", "unsupported protocol scheme \"ftp\""},
      {"GET", "http://127.0.0.1/a b", "", "", "invalid character"},
      {"GET", "127.0.0.1/x", "", "", "missing protocol scheme"},
      {"GE T", server_.Url("/"), "", "", "invalid method"},
      {"GET", server_.Url("/"), "X-Bad", "a\r\nInjected: 1", "invalid value for header \"X-Bad\""},
      {"GET", server_.Url("/"), "Bad Name", "v", "invalid header name"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.url = c.url;
    if (!c.header_name.empty()) req.AddHeader(c.header_name, c.header_value);
    auto resp = Do(req);
    ASSERT_FALSE(resp) << c.url;
    EXPECT_THAT(resp.error().Message(), HasSubstr(c.want));
  }
}

TEST(HttpClientNoServerTest, ConnectionRefused) {
  // A port that was free a moment ago, with nothing listening.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);

  HttpClient client;
  HttpRequest req;
  req.method = "POST";
  req.url = fmt::format("http://127.0.0.1:{}/v1/x", ntohs(addr.sin_port));
  auto resp = client.Do(Context::Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(),
            fmt::format("Post \"{}\": connect: connection refused", req.url));
}

}  // namespace
}  // namespace ombrel::base
