#include "engine/gateway/streaming/streaming_session.h"

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/http/url.h"
#include "base/crypto/uuid.h"
#include "engine/gateway/records/envelope.h"
#include "engine/gateway/request_context.h"
#include "engine/gateway/streaming/streaming_connection.h"
#include "engine/gateway/streaming/streaming_endpoint.h"

namespace ombrel::gateway {

namespace {

bool ValidID(std::string_view id) { return !id.empty() && id.size() <= kStreamingMaxIDBytes; }

const base::Error& ErrAdmission() {
  static const base::Error e =
      base::Error::New("streaming request admission limit or duplicate identity");
  return e;
}

// Wakes a waiting command when its context ends, without calling into the context while the
// connection lock is held.
struct ContextWake {
  std::atomic<bool> done{false};
};

}  // namespace

class StreamingSessions::Impl {
 public:
  explicit Impl(StreamingOptions opts) : opts_(std::move(opts)) {
    if (!opts_.clock) opts_.clock = &base::SystemClock();
    if (!opts_.env) opts_.env = [](const char* name) -> const char* { return std::getenv(name); };
  }

  ~Impl() {
    std::vector<std::shared_ptr<streamConnection>> all;
    std::vector<std::thread> callbacks;
    {
      std::lock_guard lock(streamMu_);
      stream_.reset();
      all.swap(connections_);
      callbacks.swap(callback_tasks_);
    }
    for (auto& c : all) c->close();
    for (auto& c : all) c->joinTasks();
    for (auto& t : callbacks) {
      if (t.joinable()) t.join();
    }
  }

  std::string RequestAccessToken() {
    return opts_.tokens ? std::string(base::TrimASCIISpace(opts_.tokens->AccessToken())) : std::string();
  }

  base::Time Now() const { return base::Time::FromTimePoint(opts_.clock->WallNow()); }

  ::ombrel::gateway::StreamingStatus statusLocked() const {
    return ComputeStreamingStatus(preference_, features_.Available, features_.ServerDefault,
                                  features_.ExpiresAt, Now());
  }

  void closeStreamingLocked() {
    if (stream_) {
      stream_->close();
      stream_.reset();
    }
  }

  void SetStreamingPreference(std::string_view preference) {
    std::string p = NormalizeStreamingPreference(preference);
    std::lock_guard lock(streamMu_);
    if (p == preference_) return;
    preference_ = p;
    ++epoch_;
    closeStreamingLocked();
  }

  ::ombrel::gateway::StreamingStatus StreamingStatus() {
    std::lock_guard lock(streamMu_);
    auto s = statusLocked();
    if (!s.Enabled && stream_) {
      closeStreamingLocked();
      if (interrupted_) {
        // Never under the lock: the handler asks for the status again.
        callback_tasks_.emplace_back(base::Thread("Gateway", [fn = interrupted_] { fn(); }));
      }
    }
    return s;
  }

  base::Error RefreshStreamingFeatures(const base::Context& ctx) {
    uint64_t epoch;
    {
      std::lock_guard lock(streamMu_);
      epoch = epoch_;
    }
    auto flags = opts_.rest->FetchFeatureFlags(ctx);
    bool available = false, server_default = false;
    base::Time expires;
    base::Error err;
    if (flags) {
      auto get = [&](const char* key) {
        auto it = flags->find(key);
        return it != flags->end() && it->second;
      };
      available = get("streaming-responses");
      server_default = available && get("streaming-responses-as-default");
      expires = Now().Add(opts_.timings.feature_validity);
    } else {
      err = flags.error();
    }
    std::lock_guard lock(streamMu_);
    if (epoch != epoch_) return errStreamingInterrupted();
    features_.Available = available;
    features_.ServerDefault = server_default;
    features_.ExpiresAt = expires;
    if (!statusLocked().Enabled) closeStreamingLocked();
    return err;
  }

  void CloseStreaming() {
    std::lock_guard lock(streamMu_);
    ++epoch_;
    features_ = {};
    closeStreamingLocked();
  }

  void InvalidateStreamingSession() {
    std::lock_guard lock(streamMu_);
    ++epoch_;
    closeStreamingLocked();
  }

  void SetStreamingInterruptedHandler(std::function<void()> handler) {
    std::lock_guard lock(streamMu_);
    interrupted_ = std::move(handler);
  }

  base::Result<std::shared_ptr<streamConnection>> streamingConnection(const base::Context& ctx,
                                                                      const std::string& token) {
    if (token.empty() || token != RequestAccessToken()) return base::Fail(errStreamingInterrupted());
    std::lock_guard lock(streamMu_);
    reapFinishedLocked();
    if (!statusLocked().Enabled) {
      closeStreamingLocked();
      return base::Failf("streaming unavailable");
    }
    if (stream_) {
      if (!stream_->closed() && stream_->token() == token) return stream_;
      closeStreamingLocked();
    }
    auto endpoint = TRY(StreamingEndpointFor(opts_.base_url));
    if (instance_.empty()) instance_ = TRY(base::NewUUID());
    auto proxy = StreamingProxyFor(endpoint.tls, endpoint.host,
                                   endpoint.port.empty() ? (endpoint.tls ? "443" : "80")
                                                         : std::string_view(endpoint.port),
                                   opts_.env);
    if (!proxy) {
      base::Logf("[Gateway] streaming_proxy_unusable error={}", base::Quote(proxy.error().Message()));
      return base::Failf("streaming connection unavailable");
    }

    StreamingSocketOptions so;
    so.tls = endpoint.tls;
    so.host = endpoint.host;
    so.port = endpoint.port;
    so.target = endpoint.target;
    so.handshake_timeout = opts_.timings.handshake;
    so.extra_ca_file = opts_.extra_ca_file;
    so.max_message_bytes = kStreamingMaxMessageBytes;
    so.proxy = std::move(*proxy);
    so.headers.emplace_back("X-Ombrel-Client-Instance", instance_);
    so.headers.emplace_back("User-Agent", "OmbrelClient/1.0");
    std::string version(base::TrimASCIISpace(opts_.app_version));
    if (!version.empty()) so.headers.emplace_back("X-App-Version", version);
    so.bearer_token = token;

    auto socket = StreamingSocket::Dial(ctx, so);
    if (!socket) {
      auto* refused = base::As<StreamingHandshakeRefused>(socket.error());
      if (refused && refused->Status() == 401) {
        GatewayError g;
        g.StatusCode = 401;
        g.Code = "unauthorized";
        g.MessageText = "Authentication required.";
        return base::Fail(g.ToError());
      }
      base::Logf("[Gateway] streaming_dial_failed error={}", base::Quote(socket.error().Message()));
      return base::Failf("streaming connection unavailable");
    }
    auto first = readStreamEvent(**socket, opts_.timings.ready);
    if (!first || !validReadyEvent(*first)) {
      (*socket)->Close();
      return base::Failf("invalid streaming handshake");
    }
    if (RequestAccessToken() != token) {
      (*socket)->Close();
      return base::Fail(errStreamingInterrupted());
    }
    auto conn = std::make_shared<streamConnection>(std::move(*socket), token, first->SessionID);
    std::weak_ptr<streamConnection> weak = conn;
    auto read_window = opts_.timings.read;
    conn->socket().SetPongHandler([weak, read_window] {
      if (auto c = weak.lock()) c->socket().ExtendReadDeadline(read_window);
    });
    stream_ = conn;
    connections_.push_back(conn);
    conn->startTask([this, conn] { readLoop(conn); });
    conn->startTask([this, conn] { watchFeatureExpiry(conn); });
    conn->startTask([this, conn] { heartbeat(conn); });
    return conn;
  }

  base::Result<StreamEvent> readStreamEvent(StreamingSocket& socket,
                                            std::chrono::nanoseconds deadline) {
    auto msg = TRY(socket.Read(deadline));
    if (!msg.text) return base::Failf("streaming event must be a text envelope");
    return DecodeStreamEvent(msg.data);
  }

  // Waits for `d` on the client's clock or until the connection closes; true when it closed.
  bool waitOrClosed(const std::shared_ptr<streamConnection>& conn, std::chrono::nanoseconds d) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<streamConnection> weak = conn;
    base::Timer timer = opts_.clock->AfterFunc(d, [fired, weak] {
      fired->store(true);
      if (auto c = weak.lock()) c->wake();
    });
    bool closed = conn->waitClosedOr(*fired);
    timer.Stop();
    return closed;
  }

  void readLoop(const std::shared_ptr<streamConnection>& conn) {
    while (readOne(conn)) {
    }
    conn->close();
    bool was_current = false;
    std::function<void()> handler;
    {
      std::lock_guard lock(streamMu_);
      if (stream_ == conn) {
        was_current = true;
        features_ = {};
        ++epoch_;
        stream_.reset();
        handler = interrupted_;
      }
    }
    if (was_current && handler) handler();
  }

  // One message; false ends the reader.
  bool readOne(const std::shared_ptr<streamConnection>& conn) {
    auto event = readStreamEvent(conn->socket(), opts_.timings.read);
    if (!event) return false;
    if (!StreamingStatus().Enabled || RequestAccessToken() != conn->token()) return false;
    const StreamEvent& e = *event;
    if (e.ProtocolVersion != 1 || e.SessionID != conn->session()) return false;
    if (!ValidID(e.RequestID) || e.EventSeq < 1 || e.EventSeq > kStreamingMaxEventSeq) return false;
    return conn->deliver(std::move(*event), Now());
  }

  void watchFeatureExpiry(const std::shared_ptr<streamConnection>& conn) {
    while (true) {
      auto s = StreamingStatus();
      if (!s.Enabled) {
        conn->close();
        return;
      }
      auto left = s.ExpiresAt.Sub(Now());
      if (waitOrClosed(conn, std::max(left, std::chrono::nanoseconds(0)))) return;
    }
  }

  void heartbeat(const std::shared_ptr<streamConnection>& conn) {
    while (!waitOrClosed(conn, opts_.timings.heartbeat)) {
      if (RequestAccessToken() != conn->token()) {
        conn->close();
        return;
      }
      if (base::Error err = conn->socket().Ping(opts_.timings.write)) {
        conn->close();
        return;
      }
    }
  }

  void reapFinishedLocked() {
    std::erase_if(connections_, [](const std::shared_ptr<streamConnection>& c) {
      if (!c->tasksFinished()) return false;
      c->joinTasks();
      return true;
    });
  }

  // Stops new admissions on a connection that used up its request IDs; a later command opens
  // its replacement, and the old one closes once its last request ends.
  void retire(const std::shared_ptr<streamConnection>& conn) {
    {
      std::lock_guard lock(streamMu_);
      if (stream_ == conn) stream_.reset();
    }
    conn->retire();
  }

  base::Result<AIResponse> ResolveIntentStream(const base::Context& ctx, const ResolveRequest& req,
                                               const StreamEventCallback& callback) {
    const bool answer = !req.ClarificationID.empty();
    if (answer && (!base::IsValidUtf8(req.ClarificationAnswer) ||
                   base::TrimASCIISpace(req.ClarificationAnswer).empty() ||
                   req.ClarificationAnswer.size() > 1000)) {
      return base::Failf("clarification answer must contain at most 1000 UTF-8 bytes");
    }
    if (!StreamingStatus().Enabled) {
      if (answer) return base::Fail(errStreamingInterrupted());
      return opts_.rest->ResolveIntent(ctx, req);
    }
    if (!ValidID(req.CommandID) || req.ProtocolVersion != 1) {
      return base::Failf("invalid streaming request identity");
    }
    auto frame = TRY(marshalStreamingEnvelope(1, answer ? "clarify" : "submit", req.CommandID,
                                              &req, req.ClarificationID,
                                              answer ? std::string_view(req.ClarificationAnswer)
                                                     : std::string_view()));
    // A carried token travels on with the derived context, to the REST fallback too.
    auto [rctx, cancel] = base::WithTimeout(ctx, opts_.timings.request);
    base::ScopedCancel cancel_guard(cancel);

    auto [carried, has_carried] = requestAccessTokenFromContext(ctx);
    std::string token = has_carried ? carried : RequestAccessToken();
    auto* refresher = dynamic_cast<RequestTokenRefresher*>(opts_.tokens);
    std::optional<uint64_t> generation;
    if (refresher && !token.empty()) {
      if (auto g = refresher->RequestTokenGeneration(token)) generation = *g;
    }

    std::shared_ptr<streamConnection> conn;
    std::shared_ptr<streamPending> pending;
    for (int attempt = 0; attempt < 2 && !pending; ++attempt) {
      auto got = streamingConnection(rctx, token);
      if (!got) {
        const base::Error& err = got.error();
        if (auto* g = base::As<GatewayError>(err); g && g->StatusCode == 401) {
          if (generation) (void)refresher->RefreshTokenForRequest(token, *generation);
          return base::Fail(err);
        }
        if (base::Is(err, errStreamingInterrupted()) || answer) return base::Fail(err);
        if (base::Is(err, ErrStreamingRequiresTLS())) {
          // The bearer never travels in clear: the fallback goes out without one.
          return opts_.rest->ResolveIntent(WithRequestAccessToken(rctx, ""), req);
        }
        return opts_.rest->ResolveIntent(rctx, req);
      }
      conn = *got;
      switch (conn->admit(req.CommandID, opts_.limits.concurrent, opts_.limits.lifetime, &pending)) {
        case streamConnection::admission::refused: return base::Fail(ErrAdmission());
        case streamConnection::admission::spent: retire(conn); break;
        case streamConnection::admission::admitted: break;
      }
    }
    if (!pending) return base::Fail(ErrAdmission());

    struct Leave {
      Impl* self;
      std::shared_ptr<streamConnection> conn;
      std::shared_ptr<streamPending> pending;
      std::string id, token;
      std::optional<uint64_t> generation;
      RequestTokenRefresher* refresher;
      ~Leave() {
        bool unauthorized = conn->leave(id, pending);
        if (unauthorized && generation) (void)refresher->RefreshTokenForRequest(token, *generation);
      }
    } leave{this, conn, pending, req.CommandID, token, generation, refresher};

    if (conn->writeEncoded(frame, opts_.timings.write)) return base::Fail(errStreamingInterrupted());

    auto wake = std::make_shared<ContextWake>();
    std::weak_ptr<streamConnection> weak = conn;
    uint64_t hook = rctx.OnDone([wake, weak] {
      wake->done.store(true);
      if (auto c = weak.lock()) c->wake();
    });
    struct Unhook {
      const base::Context& ctx;
      uint64_t id;
      ~Unhook() { ctx.RemoveOnDone(id); }
    } unhook{rctx, hook};

    auto still_usable = [&] {
      return !conn->closed() && RequestAccessToken() == conn->token() && StreamingStatus().Enabled;
    };
    while (true) {
      StreamEvent e;
      auto got = conn->next(*pending, wake->done, &e);
      if (got == streamConnection::waited::woken) {
        auto cancel_frame = marshalStreamingEnvelope(1, "cancel", req.CommandID, nullptr, "", "");
        if (cancel_frame) (void)conn->writeEncoded(*cancel_frame, opts_.timings.write);
        return base::Fail(rctx.Err());
      }
      if (got == streamConnection::waited::closed) return base::Fail(conn->interruptedError(*pending));
      if (conn->closed()) return base::Fail(conn->interruptedError(*pending));
      if (!still_usable()) {
        conn->close();
        return base::Fail(conn->interruptedError(*pending));
      }
      if (callback) callback(e);
      if (!still_usable()) return base::Fail(conn->interruptedError(*pending));
      if (e.Type == "failed") return base::Fail(e.Error->ToError());
      if (e.Type == "cancelled") return base::Fail(base::ContextCanceled());
      if (e.Type == "completed" || e.Type == "clarification_required") return *e.Response;
    }
  }

  base::Error CancelStreamingRequest(const base::Context& ctx, const std::string& request_id) {
    if (base::Error err = ctx.Err()) return err;
    if (!ValidID(request_id)) return base::Error::New("invalid streaming cancellation identity");
    std::shared_ptr<streamConnection> conn;
    {
      std::lock_guard lock(streamMu_);
      conn = stream_;
    }
    if (!conn || conn->token() != RequestAccessToken() || conn->closed()) {
      return errStreamingInterrupted();
    }
    auto frame = marshalStreamingEnvelope(1, "cancel", request_id, nullptr, "", "");
    if (!frame) return frame.error();
    return conn->writeEncoded(*frame, opts_.timings.write);
  }

 private:
  StreamingOptions opts_;
  std::mutex streamMu_;
  std::shared_ptr<streamConnection> stream_;
  std::string preference_ = std::string(kStreamingPreferenceDefault);
  ::ombrel::gateway::StreamingStatus features_{};
  uint64_t epoch_ = 0;
  std::string instance_;
  std::function<void()> interrupted_;
  // Every connection whose tasks may still run, and interruption handlers started from a
  // status check; both joined before the client goes away.
  std::vector<std::shared_ptr<streamConnection>> connections_;
  std::vector<std::thread> callback_tasks_;
};

StreamingSessions::StreamingSessions(StreamingOptions opts)
    : impl_(std::make_unique<Impl>(std::move(opts))) {}
StreamingSessions::~StreamingSessions() = default;

void StreamingSessions::SetStreamingPreference(std::string_view preference) {
  impl_->SetStreamingPreference(preference);
}
StreamingStatus StreamingSessions::StreamingStatus() { return impl_->StreamingStatus(); }
base::Error StreamingSessions::RefreshStreamingFeatures(const base::Context& ctx) {
  return impl_->RefreshStreamingFeatures(ctx);
}
void StreamingSessions::CloseStreaming() { impl_->CloseStreaming(); }
void StreamingSessions::InvalidateStreamingSession() { impl_->InvalidateStreamingSession(); }
void StreamingSessions::SetStreamingInterruptedHandler(std::function<void()> handler) {
  impl_->SetStreamingInterruptedHandler(std::move(handler));
}
base::Result<AIResponse> StreamingSessions::ResolveIntentStream(const base::Context& ctx,
                                                                const ResolveRequest& req,
                                                                const StreamEventCallback& cb) {
  return impl_->ResolveIntentStream(ctx, req, cb);
}
base::Error StreamingSessions::CancelStreamingRequest(const base::Context& ctx,
                                                      const std::string& request_id) {
  return impl_->CancelStreamingRequest(ctx, request_id);
}
std::string StreamingSessions::RequestAccessToken() { return impl_->RequestAccessToken(); }

}  // namespace ombrel::gateway
