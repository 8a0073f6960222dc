#include "engine/gateway/streaming/streaming_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/time/fake_clock.h"
#include "base/crypto/uuid.h"
#include "engine/gateway/request_context.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/streaming/streaming_endpoint.h"
#include "engine/gateway/streaming_fake_server.h"
#include "engine/gateway/streaming/streaming_proxy.h"
#include "engine/gateway/streaming/streaming_socket.h"
#include "base/http/http_message.h"
#include "testing/test_support.h"

namespace ombrel::gateway {
namespace {

using namespace std::chrono_literals;
using testing::FakeStreamFrame;
using testing::FakeStreamingServer;
using testing::FakeStreamingServerOptions;
using testing::FakeStreamPeer;

constexpr const char* kSession = "session-1";

class FakeTokens final : public TokenProvider, public RequestTokenRefresher {
 public:
  std::string AccessToken() override {
    std::lock_guard lock(mu_);
    return token_;
  }
  base::Result<std::string> RefreshToken() override { return AccessToken(); }
  base::Result<std::string> RefreshTokenForRequest(const std::string& token,
                                                   uint64_t generation) override {
    std::lock_guard lock(mu_);
    refreshes_.push_back(fmt::format("{}@{}", token, generation));
    return token_;
  }
  base::Result<uint64_t> RequestTokenGeneration(const std::string&) override { return 7; }

  void Set(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  std::vector<std::string> Refreshes() {
    std::lock_guard lock(mu_);
    return refreshes_;
  }

 private:
  std::mutex mu_;
  std::string token_ = "tok-1";
  std::vector<std::string> refreshes_;
};

// The REST side: answers every resolve with "rest" and records which bearer it would send.
class FakeRest final : public StreamingRestSide {
 public:
  explicit FakeRest(FakeTokens& tokens) : tokens_(tokens) {}

  base::Result<AIResponse> ResolveIntent(const base::Context& ctx,
                                         const ResolveRequest& req) override {
    auto [carried, present] = requestAccessTokenFromContext(ctx);
    std::lock_guard lock(mu_);
    bearers_.push_back(present ? carried : tokens_.AccessToken());
    AIResponse r;
    r.Type = "noop";
    r.CommandID = req.CommandID;
    r.TTSText = "rest";
    return r;
  }
  base::Result<std::map<std::string, bool>> FetchFeatureFlags(const base::Context&) override {
    if (during_fetch) during_fetch();
    return flags;
  }

  std::vector<std::string> Bearers() {
    std::lock_guard lock(mu_);
    return bearers_;
  }

  std::map<std::string, bool> flags{{"streaming-responses", true},
                                    {"streaming-responses-as-default", true}};
  std::function<void()> during_fetch;

 private:
  FakeTokens& tokens_;
  std::mutex mu_;
  std::vector<std::string> bearers_;
};

ResolveRequest Req(const std::string& id) {
  ResolveRequest r;
  r.CommandID = id;
  r.ProtocolVersion = 1;
  r.Transcript = "lower the landing gear";
  r.ProfileID = "p1";
  return r;
}

// Polls for a condition another thread brings about (bounded; not a timing assertion).
bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

std::string Replace(std::string s, const std::string& id) {
  for (size_t at; (at = s.find("{id}")) != std::string::npos;) s.replace(at, 4, id);
  return s;
}

// Answers every "submit" with the given events, "{id}" standing for the request ID.
std::function<void(FakeStreamPeer&, const FakeStreamFrame&)> Script(
    std::vector<std::string> events) {
  return [events](FakeStreamPeer& peer, const FakeStreamFrame& f) {
    if (f.type != "submit" && f.type != "clarify") return;
    for (const auto& e : events) peer.Send(Replace(e, f.request_id));
  };
}

std::string Ev(int seq, const std::string& type, const std::string& extra = "") {
  return testing::StreamEventJSON(kSession, "{id}", seq, type, extra);
}
std::string Done(int seq) { return testing::CompletedEvent(kSession, "{id}", seq, "streamed"); }

std::string Clarification(int choices, bool duplicate_ids, int expires_in_ms) {
  std::string list;
  for (int i = 0; i < choices; ++i) {
    if (i) list += ",";
    list += fmt::format(R"({{"id":"c{}","label":"choice {}"}})", duplicate_ids ? 0 : i, i);
  }
  std::string c = fmt::format(
      R"({{"id":"q1","question":"Which one?","round":1,"expires_at":"2030-01-01T00:00:00Z","choices":[{}]}})",
      list);
  return fmt::format(
      R"("response":{{"command_id":"{{id}}","type":"clarification_required","clarification":{}}},"clarification":{},"clarification_expires_in_ms":{})",
      c, c, expires_in_ms);
}

class StreamingSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<StreamingSessions> Sessions(const std::string& base_url,
                                              StreamingTimings timings = Fast(),
                                              StreamingLimits limits = {},
                                              std::string ca_file = "",
                                              std::map<std::string, std::string> env = {}) {
    StreamingOptions o;
    o.base_url = base_url;
    o.app_version = "1.2.3";
    o.tokens = &tokens_;
    o.rest = &rest_;
    o.timings = timings;
    o.limits = limits;
    o.extra_ca_file = std::move(ca_file);
    // The process environment stays out of these tests: no proxy unless a test names one.
    o.env = [env = std::move(env)](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    auto s = std::make_unique<StreamingSessions>(o);
    s->SetStreamingInterruptedHandler([this] { interruptions_.fetch_add(1); });
    EXPECT_FALSE(s->RefreshStreamingFeatures(base::Context::Background()));
    return s;
  }

  static StreamingTimings Fast() {
    StreamingTimings t;
    t.handshake = 5s;
    t.ready = 5s;
    t.read = 10s;
    t.heartbeat = 10s;
    return t;
  }

  FakeTokens tokens_;
  FakeRest rest_{tokens_};
  std::atomic<int> interruptions_{0};
};

struct ScriptCase {
  std::string name;
  std::vector<std::string> events;
  std::string want;  // "streamed", "rest", or an error text
  bool session_lost = false;
};

TEST_F(StreamingSessionTest, EventScripts) {
  const std::string interrupted = "streaming interrupted; submit a new command";
  std::vector<ScriptCase> cases = {
      {"in order", {Ev(1, "accepted"), Ev(2, "routed", R"("lane":"action")"),
                    Ev(3, "progress", R"("stage":"resolving")"), Done(4)}, "streamed"},
      {"repeated event ignored", {Ev(1, "accepted"), Ev(2, "routed", R"("lane":"lookup")"),
                                  Ev(2, "routed", R"("lane":"lookup")"), Done(3)}, "streamed"},
      {"gap in numbering", {Ev(1, "accepted"), Ev(3, "routed", R"("lane":"action")")},
       interrupted, true},
      {"routed before accepted", {Ev(1, "routed", R"("lane":"action")")}, interrupted, true},
      {"failed before accepted",
       {Ev(1, "failed", R"("error":{"status_code":503,"message":"gateway busy","code":"busy"})")},
       "gateway busy"},
      {"failed without code", {Ev(1, "failed", R"("error":{"status_code":503,"message":"x"})")},
       interrupted, true},
      {"unknown lane", {Ev(1, "accepted"), Ev(2, "routed", R"("lane":"elsewhere")")},
       interrupted, true},
      {"completed for another command",
       {Ev(1, "accepted"), testing::CompletedEvent(kSession, "other", 2)}, interrupted, true},
      {"completed with foreign response id",
       {Ev(1, "accepted"),
        Ev(2, "completed", R"("response":{"command_id":"someone-else","type":"noop"})")},
       interrupted, true},
      {"wrong session", {testing::StreamEventJSON("session-2", "{id}", 1, "accepted")},
       interrupted, true},
      {"clarification", {Ev(1, "accepted"), Ev(2, "clarification_required",
                                               Clarification(2, false, 30000))}, "clarify"},
      {"clarification expiring at once",
       {Ev(1, "accepted"), Ev(2, "clarification_required", Clarification(2, false, 0))},
       interrupted, true},
      {"clarification with nine choices",
       {Ev(1, "accepted"), Ev(2, "clarification_required", Clarification(9, false, 30000))},
       interrupted, true},
      {"clarification with shared choice ids",
       {Ev(1, "accepted"), Ev(2, "clarification_required", Clarification(2, true, 30000))},
       interrupted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStreamingServerOptions so;
    so.on_frame = Script(c.events);
    FakeStreamingServer server(so);
    interruptions_ = 0;
    auto s = Sessions(server.BaseURL());
    std::vector<std::string> seen;
    auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd-1"),
                                      [&](const StreamEvent& e) { seen.push_back(e.Type); });
    if (c.want == "streamed") {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->TTSText, "streamed");
      EXPECT_EQ(seen.front(), "accepted");
      EXPECT_EQ(seen.back(), "completed");
      EXPECT_EQ(seen.size(), c.events.size() - (c.name == "repeated event ignored" ? 1 : 0));
    } else if (c.want == "clarify") {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      ASSERT_TRUE(got->Clarification);
      EXPECT_TRUE(got->Clarification->LocalExpiresAt.has_value());
      EXPECT_EQ(got->Clarification->Choices.size(), 2u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
      if (c.want == interrupted) {
        EXPECT_TRUE(base::Is(got.error(), errStreamingInterrupted()));
      }
    }
    if (c.session_lost) {
      // A broken session switches streaming off and says so.
      EXPECT_TRUE(Eventually([&] { return interruptions_ == 1; }));
      EXPECT_FALSE(s->StreamingStatus().Enabled);
      EXPECT_FALSE(s->StreamingStatus().Available);
    } else {
      EXPECT_TRUE(s->StreamingStatus().Enabled);
    }
    EXPECT_TRUE(rest_.Bearers().empty());
  }
}

TEST_F(StreamingSessionTest, HandshakeSendsIdentityAndBearer) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted"), Done(2)});
  FakeStreamingServer server(so);
  auto s = Sessions(server.BaseURL() + "/");
  ASSERT_TRUE(s->ResolveIntentStream(base::Context::Background(), Req("a"), nullptr));
  ASSERT_TRUE(s->ResolveIntentStream(base::Context::Background(), Req("b"), nullptr));
  auto hs = server.Handshakes();
  ASSERT_EQ(hs.size(), 1u);  // one session carries both commands
  EXPECT_EQ(hs[0][":target"], "/streaming/session");
  EXPECT_EQ(hs[0]["authorization"], "Bearer tok-1");
  EXPECT_EQ(hs[0]["user-agent"], "OmbrelClient/1.0");
  EXPECT_EQ(hs[0]["x-app-version"], "1.2.3");
  EXPECT_TRUE(base::IsValidUUID(hs[0]["x-ombrel-client-instance"]));
  auto frames = server.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, "submit");
  EXPECT_THAT(frames[0].text, ::testing::HasSubstr(R"("transcript":"lower the landing gear")"));
}

struct HandshakeCase {
  std::string name;
  int refuse_status;
  std::string first;
  std::string want;  // "rest" or an error text
};

TEST_F(StreamingSessionTest, HandshakeFailures) {
  std::vector<HandshakeCase> cases = {
      {"accepted first", 0, testing::StreamEventJSON(kSession, "x", 1, "accepted"), "rest"},
      {"ready numbered 1", 0, testing::StreamEventJSON(kSession, "", 1, "ready"), "rest"},
      {"ready without session", 0, testing::ReadyEvent(""), "rest"},
      {"upgrade refused", 500, "", "rest"},
      {"unauthorized", 401, "", "Authentication required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStreamingServerOptions so;
    so.refuse_status = c.refuse_status;
    if (!c.first.empty()) so.first_message = c.first;
    FakeStreamingServer server(so);
    auto s = Sessions(server.BaseURL());
    size_t rest_before = rest_.Bearers().size();
    auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
    if (c.want == "rest") {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->TTSText, "rest");
      EXPECT_EQ(rest_.Bearers().size(), rest_before + 1);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
      auto* g = base::As<GatewayError>(got.error());
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->StatusCode, 401);
      EXPECT_EQ(g->Code, "unauthorized");
      EXPECT_EQ(rest_.Bearers().size(), rest_before);  // no fallback
      EXPECT_THAT(tokens_.Refreshes(), ::testing::ElementsAre("tok-1@7"));
    }
  }
}

TEST_F(StreamingSessionTest, PlainHttpElsewhereFallsBackWithoutBearer) {
  // Refused before any dial: no network is touched.
  auto s = Sessions("http://example.test");
  auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->TTSText, "rest");
  // The bearer must not travel in clear on the fallback either.
  EXPECT_THAT(rest_.Bearers(), ::testing::ElementsAre(""));

  auto other = Sessions("ftp://example.test");
  ASSERT_TRUE(other->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr));
  EXPECT_THAT(rest_.Bearers(), ::testing::ElementsAre("", "tok-1"));
}

TEST_F(StreamingSessionTest, LocalhostStreamsOverPlainWebsocket) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted"), Done(2)});
  FakeStreamingServer server(so);
  auto s = Sessions(fmt::format("http://localhost:{}", server.Port()));
  auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->TTSText, "streamed");
}

TEST_F(StreamingSessionTest, NinthConcurrentCommandIsRefused) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted")});  // accepted, then never answered
  FakeStreamingServer server(so);
  auto s = Sessions(server.BaseURL());
  std::vector<base::CancelableContext> ctxs;
  std::vector<std::future<base::Result<AIResponse>>> running;
  for (int i = 0; i < 8; ++i) {
    ctxs.push_back(base::WithCancel(base::Context::Background()));
    // Each caller holds its own handle: the vector may move its elements as it grows.
    running.push_back(std::async(std::launch::async, [&s, ctx = ctxs.back().ctx, i] {
      return s->ResolveIntentStream(ctx, Req(fmt::format("cmd-{}", i)), nullptr);
    }));
  }
  ASSERT_TRUE(server.WaitForFrames(8));
  const std::string admission = "streaming request admission limit or duplicate identity";
  auto ninth = s->ResolveIntentStream(base::Context::Background(), Req("cmd-8"), nullptr);
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error().Message(), admission);

  // Cancelling a caller sends exactly one "cancel"; the ID stays used on this connection.
  ctxs[0].cancel();
  auto first = running[0].get();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(base::Is(first.error(), base::ContextCanceled()));
  auto reused = s->ResolveIntentStream(base::Context::Background(), Req("cmd-0"), nullptr);
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().Message(), admission);

  for (int i = 1; i < 8; ++i) ctxs[i].cancel();
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(running[i].get().has_value());
  ASSERT_TRUE(server.WaitForFrames(16));
  int cancels = 0;
  for (const auto& f : server.Frames()) cancels += f.type == "cancel";
  EXPECT_EQ(cancels, 8);

  // The callers that gave up left their places: a new command is admitted on the same session.
  auto caller = base::WithCancel(base::Context::Background());
  auto again = std::async(std::launch::async, [&s, ctx = caller.ctx] {
    return s->ResolveIntentStream(ctx, Req("cmd-9"), nullptr);
  });
  EXPECT_TRUE(server.WaitForFrames(17));
  caller.cancel();
  auto admitted = again.get();
  ASSERT_FALSE(admitted.has_value());
  EXPECT_TRUE(base::Is(admitted.error(), base::ContextCanceled())) << admitted.error().Message();
  EXPECT_EQ(server.Handshakes().size(), 1u);
  EXPECT_TRUE(rest_.Bearers().empty());
}

// Eight callers at a time on one session whose gateway answers some, asks some back, drops the
// socket under one every other round and leaves the rest waiting until the session is closed
// under them: every caller returns, with its own answer or the interruption, never another's,
// and the session is opened again after each drop.
TEST_F(StreamingSessionTest, ConcurrentCallersThroughDropsAndCloses) {
  FakeStreamingServerOptions so;
  so.on_frame = [](FakeStreamPeer& peer, const FakeStreamFrame& f) {
    if (f.type != "submit") return;
    const std::string& id = f.request_id;  // "r<round>c<caller>"
    const int caller = id.back() - '0';
    const bool drop_round = (id[1] - '0') % 2 == 0;
    peer.Send(Replace(Ev(1, "accepted"), id));
    if (caller <= 2) peer.Send(testing::CompletedEvent(kSession, id, 2, "for " + id));
    if (caller == 3 || caller == 4) {
      peer.Send(Replace(Ev(2, "clarification_required", Clarification(2, false, 30000)), id));
    }
    if (caller == 6) {
      peer.Send(Replace(Ev(2, "progress", R"("stage":"resolving")"), id));
      if (drop_round) peer.Close();
    }
  };
  FakeStreamingServer server(so);
  auto s = Sessions(server.BaseURL());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> ids;
    std::vector<std::future<base::Result<AIResponse>>> running;
    for (int i = 0; i < 8; ++i) {
      ids.push_back(fmt::format("r{}c{}", round, i));
      running.push_back(std::async(std::launch::async, [&s, id = ids.back()] {
        return s->ResolveIntentStream(base::Context::Background(), Req(id), nullptr);
      }));
    }
    auto all_returned = [&] {
      for (auto& r : running) {
        if (r.wait_for(0s) != std::future_status::ready) return false;
      }
      return true;
    };
    // Those left waiting end when the session closes; a caller that came after the close opened
    // a new one, so close until none is left.
    const bool drop_round = round % 2 == 0;
    // The answered ones first: without a drop every one of them gets its answer.
    const bool answered = Eventually([&] {
      for (int i = 0; i <= 4; ++i) {
        if (running[i].wait_for(0s) != std::future_status::ready) return false;
      }
      return true;
    });
    EXPECT_TRUE(answered || drop_round);
    ASSERT_TRUE(Eventually([&] {
      s->InvalidateStreamingSession();
      return all_returned();
    }));
    // A broken session switched streaming off until the features are fetched again.
    ASSERT_FALSE(s->RefreshStreamingFeatures(base::Context::Background()));
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(ids[i]);
      auto got = running[i].get();
      if (!got.has_value()) {
        EXPECT_TRUE(base::Is(got.error(), errStreamingInterrupted())) << got.error().Message();
        EXPECT_TRUE(drop_round || i > 4) << "an answer lost: " << got.error().Message();
        continue;
      }
      if (got->TTSText == "rest") {
        EXPECT_TRUE(drop_round);  // only a broken session switches streaming off
        continue;
      }
      if (i <= 2) {
        EXPECT_EQ(got->TTSText, "for " + ids[i]);
      } else if (i <= 4) {
        ASSERT_TRUE(got->Clarification);
        EXPECT_EQ(got->Clarification->Choices.size(), 2u);
      } else {
        ADD_FAILURE() << "an answer the gateway never sent: " << got->TTSText;
      }
    }
  }
  // After all that the session still answers.
  auto last = s->ResolveIntentStream(base::Context::Background(), Req("z0c0"), nullptr);
  ASSERT_TRUE(last.has_value()) << last.error().Message();
  EXPECT_EQ(last->TTSText, "for z0c0");
  EXPECT_GE(server.Handshakes().size(), 11u);  // one after each round's close at least
  EXPECT_GE(interruptions_.load(), 1);  // a drop says so (a close may overtake it)
}

// A caller that gives up leaves its ID used: the gateway's later events for it are ignored,
// not taken as violations, and the session carries on.
TEST_F(StreamingSessionTest, EventsAfterTheCallerGaveUpAreIgnored) {
  FakeStreamingServerOptions so;
  so.on_frame = [](FakeStreamPeer& peer, const FakeStreamFrame& f) {
    if (f.type == "submit") peer.Send(Replace(Ev(1, "accepted"), f.request_id));
    if (f.type == "submit" && f.request_id == "next") {
      peer.Send(Replace(Done(2), f.request_id));
    }
    if (f.type == "cancel" && f.request_id == "late") {
      peer.Send(Replace(Ev(2, "progress", R"("stage":"resolving")"), "late"));
      peer.Send(Replace(Ev(3, "cancelled"), "late"));
    }
  };
  FakeStreamingServer server(so);
  auto s = Sessions(server.BaseURL());
  auto caller = base::WithCancel(base::Context::Background());
  auto late = std::async(std::launch::async, [&s, ctx = caller.ctx] {
    return s->ResolveIntentStream(ctx, Req("late"), nullptr);
  });
  ASSERT_TRUE(server.WaitForFrames(1));
  caller.cancel();
  auto gave_up = late.get();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(base::Is(gave_up.error(), base::ContextCanceled()));

  auto next = s->ResolveIntentStream(base::Context::Background(), Req("next"), nullptr);
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(next->TTSText, "streamed");
  EXPECT_EQ(server.Handshakes().size(), 1u);
  EXPECT_EQ(interruptions_, 0);

  // Cancelling by ID needs a valid ID and a usable session.
  EXPECT_EQ(s->CancelStreamingRequest(base::Context::Background(), "").Message(),
            "invalid streaming cancellation identity");
  EXPECT_FALSE(s->CancelStreamingRequest(base::Context::Background(), "next"));
  ASSERT_TRUE(server.WaitForFrames(4));
  EXPECT_EQ(server.Frames()[3].type, "cancel");
  s->CloseStreaming();
  EXPECT_TRUE(base::Is(s->CancelStreamingRequest(base::Context::Background(), "next"),
                       errStreamingInterrupted()));
}

// When the fetched flags expire the watcher ends the session by itself.
TEST_F(StreamingSessionTest, FeatureExpiryClosesTheSession) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted")});
  FakeStreamingServer server(so);
  base::FakeClock clock;
  StreamingOptions o;
  o.base_url = server.BaseURL();
  o.tokens = &tokens_;
  o.rest = &rest_;
  o.clock = &clock;
  o.env = [](const char*) -> const char* { return nullptr; };
  StreamingSessions s(o);
  s.SetStreamingInterruptedHandler([this] { interruptions_.fetch_add(1); });
  ASSERT_FALSE(s.RefreshStreamingFeatures(base::Context::Background()));
  auto running = std::async(std::launch::async, [&s] {
    return s.ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  });
  ASSERT_TRUE(server.WaitForFrames(1));
  ASSERT_TRUE(clock.BlockUntilWaiters(2));  // the watcher's and the heartbeat's timers
  clock.Advance(299s);
  EXPECT_EQ(running.wait_for(20ms), std::future_status::timeout);
  clock.Advance(1s);
  auto got = running.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), errStreamingInterrupted()));
  EXPECT_TRUE(Eventually([&] { return interruptions_ == 1; }));
  EXPECT_FALSE(s.StreamingStatus().Available);
  EXPECT_TRUE(rest_.Bearers().empty());
}

TEST_F(StreamingSessionTest, ConnectionAtLifetimeLimitIsReplaced) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted"), Done(2)});
  FakeStreamingServer server(so);
  auto s = Sessions(server.BaseURL(), Fast(), StreamingLimits{.concurrent = 8, .lifetime = 2});
  for (int i = 0; i < 5; ++i) {
    auto got = s->ResolveIntentStream(base::Context::Background(), Req(fmt::format("c{}", i)),
                                      nullptr);
    ASSERT_TRUE(got.has_value()) << i << ": " << got.error().Message();
    EXPECT_EQ(got->TTSText, "streamed");
  }
  auto hs = server.Handshakes();
  ASSERT_EQ(hs.size(), 3u);  // 2 + 2 + 1
  // Every replacement presents the same client instance.
  EXPECT_EQ(hs[0]["x-ombrel-client-instance"], hs[2]["x-ombrel-client-instance"]);
  EXPECT_EQ(interruptions_, 0);
  EXPECT_TRUE(s->StreamingStatus().Enabled);
}

TEST_F(StreamingSessionTest, UnansweredHeartbeatInterruptsTheCommand) {
  FakeStreamingServerOptions so;
  so.on_frame = [](FakeStreamPeer& peer, const FakeStreamFrame& f) {
    if (f.type != "submit") return;
    peer.Send(Replace(Ev(1, "accepted"), f.request_id));
    peer.Stall();  // stops reading: pings go unanswered
  };
  FakeStreamingServer server(so);
  StreamingTimings t = Fast();
  t.heartbeat = 50ms;
  t.read = 300ms;
  auto s = Sessions(server.BaseURL(), t);
  auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "streaming interrupted; submit a new command");
  EXPECT_TRUE(Eventually([&] { return interruptions_ == 1; }));
  EXPECT_FALSE(s->StreamingStatus().Enabled);
  EXPECT_TRUE(rest_.Bearers().empty());
}

TEST_F(StreamingSessionTest, AnsweredHeartbeatKeepsTheSessionPastTheReadWindow) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted")});
  FakeStreamingServer server(so);
  StreamingTimings t = Fast();
  t.heartbeat = 20ms;
  t.read = 200ms;
  auto s = Sessions(server.BaseURL(), t);
  auto ctx = base::WithCancel(base::Context::Background());
  auto running = std::async(std::launch::async, [&] {
    return s->ResolveIntentStream(ctx.ctx, Req("cmd"), nullptr);
  });
  // 30 pings take at least three read windows; pongs keep moving the deadline on.
  while (server.Pings() < 30) {
    ASSERT_EQ(running.wait_for(5ms), std::future_status::timeout);
  }
  EXPECT_TRUE(s->StreamingStatus().Enabled);
  ctx.cancel();
  EXPECT_TRUE(base::Is(running.get().error(), base::ContextCanceled()));
}

TEST_F(StreamingSessionTest, TokenChangeClosesSessionAndNextOneUsesNewToken) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted"), Done(2)});
  FakeStreamingServer server(so);
  StreamingTimings t = Fast();
  t.heartbeat = 20ms;
  auto s = Sessions(server.BaseURL(), t);
  ASSERT_TRUE(s->ResolveIntentStream(base::Context::Background(), Req("a"), nullptr));
  tokens_.Set("tok-2");
  ASSERT_TRUE(Eventually([&] { return interruptions_ == 1; }));  // the heartbeat saw the change and closed the session
  ASSERT_FALSE(s->RefreshStreamingFeatures(base::Context::Background()));
  auto got = s->ResolveIntentStream(base::Context::Background(), Req("b"), nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->TTSText, "streamed");
  auto hs = server.Handshakes();
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[1]["authorization"], "Bearer tok-2");
  EXPECT_EQ(hs[0]["x-ombrel-client-instance"], hs[1]["x-ombrel-client-instance"]);
}

// A TLS streaming server whose throwaway certificate names `san`, answering every command.
struct TlsServer {
  explicit TlsServer(const std::string& san) {
    EXPECT_TRUE(testing::WriteSelfSignedCertificate(cert, key, san));
    FakeStreamingServerOptions so;
    so.tls = true;
    so.cert_file = cert;
    so.key_file = key;
    so.on_frame = Script({Ev(1, "accepted"), Done(2)});
    server = std::make_unique<FakeStreamingServer>(so);
  }
  ombrel::testing::TempDir dir;
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::unique_ptr<FakeStreamingServer> server;
};

TEST_F(StreamingSessionTest, TlsSessionTrustsInjectedAuthority) {
  TlsServer tls("IP:127.0.0.1");
  FakeStreamingServer& server = *tls.server;
  const std::string& cert = tls.cert;

  auto trusted = Sessions(server.BaseURL(), Fast(), {}, cert);
  auto got = trusted->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->TTSText, "streamed");

  // Without the authority the peer is not trusted, and the command goes over REST.
  auto untrusted = Sessions(server.BaseURL());
  auto fallback = untrusted->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->TTSText, "rest");
  EXPECT_EQ(server.Handshakes().size(), 1u);
}

// The session to a named gateway goes through the proxy of the environment: a CONNECT tunnel
// (with the proxy's credentials), then TLS verified for the gateway's own name inside it.
TEST_F(StreamingSessionTest, TlsSessionThroughConnectProxy) {
  TlsServer tls("DNS:gateway.example.test");
  FakeStreamingServer& server = *tls.server;
  const std::string& cert = tls.cert;
  testing::FakeConnectProxy proxy("gateway.example.test");
  std::string authority = fmt::format("gateway.example.test:{}", server.Port());
  std::string proxy_url = proxy.URL();
  proxy_url.insert(proxy_url.find("//") + 2, "ops:s%40fe@");

  auto s = Sessions("https://" + authority, Fast(), {}, cert, {{"HTTPS_PROXY", proxy_url}});
  auto got = s->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->TTSText, "streamed");
  auto tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0][":target"], authority);
  EXPECT_EQ(tunnels[0]["host"], authority);
  EXPECT_EQ(tunnels[0]["proxy-authorization"], "Basic b3BzOnNAZmU=");  // "ops:s@fe"
  EXPECT_EQ(tunnels[0].count("authorization"), 0u);  // the bearer only travels inside TLS
  auto hs = server.Handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0]["host"], authority);
  EXPECT_EQ(hs[0]["authorization"], "Bearer tok-1");

  // A tunnel the proxy refuses leaves the command to REST.
  auto refused = Sessions("https://elsewhere.example.test:1", Fast(), {}, cert,
                          {{"HTTPS_PROXY", proxy.URL()}});
  auto fallback = refused->ResolveIntentStream(base::Context::Background(), Req("cmd"), nullptr);
  ASSERT_TRUE(fallback.has_value()) << fallback.error().Message();
  EXPECT_EQ(fallback->TTSText, "rest");
  EXPECT_EQ(proxy.Requests().size(), 2u);
}

// The REST side of an HTTPClient: flags and resolve answers, and the paths asked for.
class RestDoer final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    std::lock_guard lock(mu_);
    paths_.push_back(req.method + " " + req.url.substr(req.url.find('/', 8)));
    if (req.url.ends_with("/features")) {
      return base::HttpResponse{
          200, {}, R"({"streaming-responses":true,"streaming-responses-as-default":true})", req.url};
    }
    return base::HttpResponse{200, {}, R"({"type":"noop","tts_text":"rest"})", req.url};
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// HTTPClient owns its streaming session: flags come from its "/features", the session opens at
// its base URL with its token, and its REST resolve is the fallback.
TEST(HTTPClientStreaming, SessionRidesOnTheClient) {
  FakeStreamingServerOptions so;
  so.on_frame = Script({Ev(1, "accepted"), Done(2)});
  FakeStreamingServer server(so);
  auto tokens = std::make_shared<FakeTokens>();
  auto doer = std::make_shared<RestDoer>();
  HTTPClient client(Config{.BaseURL = server.BaseURL(), .AppVersion = "1.2.3"}, tokens, doer);
  StreamingClient& streaming = client;

  auto before = streaming.ResolveIntentStream(base::Context::Background(), Req("a"), nullptr);
  ASSERT_TRUE(before.has_value()) << before.error().Message();
  EXPECT_EQ(before->TTSText, "rest");  // no flags fetched yet

  ASSERT_FALSE(client.RefreshStreamingFeatures(base::Context::Background()));
  EXPECT_TRUE(client.StreamingStatus().Enabled);
  auto streamed = streaming.ResolveIntentStream(base::Context::Background(), Req("b"), nullptr);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().Message();
  EXPECT_EQ(streamed->TTSText, "streamed");
  auto hs = server.Handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0]["authorization"], "Bearer tok-1");
  EXPECT_EQ(hs[0]["x-app-version"], "1.2.3");

  client.SetStreamingPreference("disabled");
  auto off = streaming.ResolveIntentStream(base::Context::Background(), Req("c"), nullptr);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->TTSText, "rest");
  EXPECT_THAT(doer->Paths(), ::testing::ElementsAre("POST /resolve", "GET /features",
                                                    "POST /resolve"));
}

TEST(StreamingEndpoint, SchemesAndHosts) {
  struct Case {
    std::string base_url, want;  // "ws host:port target", "wss ...", or the error
  } cases[] = {
      {"https://gw.example.test/v1/", "wss gw.example.test: /v1/streaming/session"},
      {"http://localhost:8080", "ws localhost:8080 /streaming/session"},
      {"http://127.0.0.1:9//", "ws 127.0.0.1:9 /streaming/session"},
      {"http://[::1]:9", "ws ::1:9 /streaming/session"},
      {"http://example.test", "streaming requires TLS"},
      {"http://10.0.0.2:80", "streaming requires TLS"},
      {"ftp://gw.example.test", "invalid streaming endpoint"},
  };
  for (const auto& c : cases) {
    auto ep = StreamingEndpointFor(c.base_url);
    std::string got = ep ? fmt::format("{} {}:{} {}", ep->tls ? "wss" : "ws", ep->host, ep->port,
                                       ep->target)
                         : ep.error().Message();
    EXPECT_EQ(got, c.want) << c.base_url;
  }
}

// The socket applies the one rule for tokens on the wire itself, before dialling: the token
// only through bearer_token, and only over TLS or plain to this computer.
TEST(StreamingSocketToken, TheTokenRuleIsTheClientsOwn) {
  StreamingSocketOptions plain;
  plain.host = "gw.example.test";
  plain.port = "80";
  plain.target = "/streaming/session";
  plain.bearer_token = "secret";
  auto refused = StreamingSocket::Dial(base::Context::Background(), plain);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), base::ErrTokenTransport())) << refused.error().Message();

  StreamingSocketOptions by_hand;
  by_hand.host = "127.0.0.1";
  by_hand.port = "9";
  by_hand.headers.emplace_back("authorization", "Bearer secret");
  auto hand = StreamingSocket::Dial(base::Context::Background(), by_hand);
  ASSERT_FALSE(hand);
  EXPECT_TRUE(base::Is(hand.error(), base::ErrTokenTransport())) << hand.error().Message();
}

TEST(StreamingProxy, ChosenFromTheEnvironment) {
  struct Case {
    std::string name;
    bool tls;
    std::string host, port;
    std::map<std::string, std::string> env;
    std::string want;  // "host:port", "host:port auth", "" for direct, "error"
  } cases[] = {
      {"none set", true, "gw.example.test", "443", {}, ""},
      {"https proxy", true, "gw.example.test", "443", {{"HTTPS_PROXY", "http://p.corp:3128"}},
       "p.corp:3128"},
      {"bare host and default port", true, "gw.example.test", "443",
       {{"https_proxy", "p.corp"}}, "p.corp:80"},
      {"upper case first", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "upper:1"},
      {"plain websocket uses HTTP_PROXY", false, "gw.example.test", "80",
       {{"HTTPS_PROXY", "http://s:1"}, {"HTTP_PROXY", "http://h:2"}}, "h:2"},
      {"only the other scheme's", true, "gw.example.test", "443",
       {{"HTTP_PROXY", "http://h:2"}}, ""},
      {"credentials", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "http://u:p%3Aw@p:8"}}, "p:8 Basic dTpwOnc="},
      {"loopback never proxied", false, "localhost", "80", {{"HTTP_PROXY", "http://h:2"}}, ""},
      {"no_proxy star", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, ""},
      {"no_proxy domain covers sub-domains", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "other.test, example.test"}}, ""},
      {"no_proxy leading dot spares the apex", true, "example.test", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.test"}}, "p:1"},
      {"no_proxy suffix is by label", true, "badexample.test", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.test"}}, "p:1"},
      {"no_proxy port must match", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "gw.example.test:8443"}}, "p:1"},
      {"no_proxy cidr", true, "10.1.2.3", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, ""},
      {"no_proxy address", true, "2001:db8::1", "443",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[2001:db8::1]"}}, ""},
      {"unsupported proxy scheme", true, "gw.example.test", "443",
       {{"HTTPS_PROXY", "socks5://p:1080"}}, "error"},
  };
  for (const auto& c : cases) {
    EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto got = StreamingProxyFor(c.tls, c.host, c.port, env);
    std::string text;
    if (!got) {
      text = "error";
    } else if (*got) {
      text = (*got)->host + ":" + (*got)->port;
      if (!(*got)->authorization.empty()) text += " " + (*got)->authorization;
    }
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST_F(StreamingSessionTest, ClarificationAnswers) {
  auto s = Sessions("http://127.0.0.1:9");
  s->SetStreamingPreference("disabled");
  ResolveRequest answer = Req("answer-1");
  answer.ClarificationID = "q1";
  answer.ClarificationAnswer = "the left one";
  auto off = s->ResolveIntentStream(base::Context::Background(), answer, nullptr);
  ASSERT_FALSE(off.has_value());
  EXPECT_TRUE(base::Is(off.error(), errStreamingInterrupted()));
  for (std::string bad : {std::string(1001, 'a'), std::string("   "), std::string("\xff")}) {
    answer.ClarificationAnswer = bad;
    auto got = s->ResolveIntentStream(base::Context::Background(), answer, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "clarification answer must contain at most 1000 UTF-8 bytes");
  }
  EXPECT_TRUE(rest_.Bearers().empty());  // never over REST
}

TEST_F(StreamingSessionTest, StatusRules) {
  struct Case {
    std::string preference;
    bool available, server_default, enabled;
  };
  std::vector<Case> cases = {
      {"default", true, true, true},   {"default", true, false, false},
      {"enabled", true, false, true},  {"enabled", false, false, false},
      {"disabled", true, true, false}, {"whatever", true, true, true},
  };
  base::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preference);
    rest_.flags = {{"streaming-responses", c.available},
                   {"streaming-responses-as-default", c.server_default}};
    StreamingOptions o;
    o.base_url = "http://127.0.0.1:9";
    o.tokens = &tokens_;
    o.rest = &rest_;
    o.clock = &clock;
    StreamingSessions s(o);
    s.SetStreamingPreference(c.preference);
    ASSERT_FALSE(s.RefreshStreamingFeatures(base::Context::Background()));
    auto st = s.StreamingStatus();
    EXPECT_EQ(st.Enabled, c.enabled);
    EXPECT_EQ(st.Preference, c.preference == "whatever" ? "default" : c.preference);
    clock.Advance(300s);
    EXPECT_FALSE(s.StreamingStatus().Available);  // the flags expired
  }
}

TEST_F(StreamingSessionTest, FeatureFetchOvertakenByPreferenceChangeIsDiscarded) {
  StreamingOptions o;
  o.base_url = "http://127.0.0.1:9";
  o.tokens = &tokens_;
  o.rest = &rest_;
  StreamingSessions s(o);
  rest_.during_fetch = [&] { s.SetStreamingPreference("enabled"); };
  auto err = s.RefreshStreamingFeatures(base::Context::Background());
  EXPECT_EQ(err.Message(), "streaming interrupted; submit a new command");
  EXPECT_FALSE(s.StreamingStatus().Available);
}

}  // namespace
}  // namespace ombrel::gateway
