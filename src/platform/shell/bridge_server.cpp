#include "platform/shell/bridge_server.h"

#include "base/errors/error_reason.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <openssl/crypto.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>
#include <thread>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/crypto/random.h"
#include "platform/shell/bridge_policy.h"

namespace ombrel::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr size_t kMaxCallBody = 1 << 20;
constexpr char kCallTooLarge[] = "the request is too large: a call carries at most 1 MiB";
constexpr size_t kMaxEventMessage = 1 << 20;
constexpr size_t kMaxQueuedEvents = 4096;
// The page makes a handful of calls at once when it loads (state, devices, settings, account,
// version: about six), so eight threads serve a load without queueing. A call may be parked by
// the start-up hold for up to its 90 s bound; calls behind it wait in the queue, never longer
// than that, and a queue that fills is answered "too many calls" at once.
constexpr size_t kCallThreads = 8;
constexpr size_t kMaxQueuedCalls = 64;
// After a failed accept (out of descriptors, most likely: they come back as connections close).
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The token of "/events?token=…", or empty.
std::string_view QueryToken(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=")) return pair.substr(6);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

}  // namespace

class BridgeServer::Impl {
 public:
  explicit Impl(BridgeServerOptions options) : options_(std::move(options)) {}

  base::Error Open() {
    auto token = base::RandomHex(32);
    if (!token) return base::Wrap(token.error(), "bridge token");
    token_ = *token;
    beast::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::Error::Format("bridge listen: {}", ec.message());
    port_ = acceptor_.local_endpoint().port();
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    policy_ = BridgePolicy{origin_, "127.0.0.1:" + std::to_string(port_)};
    Accept();
    for (size_t i = 0; i < kCallThreads; ++i) {
      call_threads_.push_back(base::Thread("Bridge", [this] { CallLoop(); }));
    }
    io_thread_ = base::Thread("Bridge", [this] {
      // A handler's exception leaves run(); the context serves on after it.
      while (base::Barrier("Bridge", [this] { ioc_.run(); })) {
      }
    });
    event_thread_ = base::Thread("Bridge", [this] { EventLoop(); });
    return {};
  }

  // Sockets still open are closed when the I/O context and the sessions it holds go.
  void Close() {
    ioc_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    {
      std::lock_guard lk(event_mu_);
      stopping_ = true;
    }
    event_cv_.notify_all();
    if (event_thread_.joinable()) event_thread_.join();
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(calls_mu_);
      calls_stopping_ = true;
      dropped.swap(queued_calls_);
    }
    calls_cv_.notify_all();
    for (auto& t : call_threads_) t.join();
  }

  // --- Event sockets ---
  class EventSocket : public std::enable_shared_from_this<EventSocket> {
   public:
    EventSocket(Impl& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}

    void Begin(http::request<http::string_body> req) {
      ws_.read_message_max(kMaxEventMessage);
      // A page that stops answering pings is gone; one that is only quiet is not.
      websocket::stream_base::timeout timeouts;
      timeouts.handshake_timeout = server_.options_.read_timeout;
      timeouts.idle_timeout = server_.options_.read_timeout;
      timeouts.keep_alive_pings = true;
      ws_.set_option(timeouts);
      ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::server, "ombrel");
      }));
      ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->server_.sockets_.insert(self);
        self->server_.event_clients_.store(self->server_.sockets_.size());
        self->Read();
      });
    }
    void Send(std::shared_ptr<const std::string> message) {
      if (closed_) return;
      if (queue_.size() >= kMaxQueuedEvents) {
        base::Logf("[Bridge] event client too slow; disconnecting");
        Shutdown();
        return;
      }
      queue_.push_back(std::move(message));
      if (queue_.size() == 1) Write();
    }
    void Shutdown() {
      if (closed_) return;
      closed_ = true;
      server_.sockets_.erase(shared_from_this());
      server_.event_clients_.store(server_.sockets_.size());
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
    }

   private:
    void Read() {
      ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
          self->Shutdown();
          return;
        }
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->server_.QueueUIEvent(text);
        self->Read();
      });
    }
    void Write() {
      ws_.text(true);
      ws_.async_write(asio::buffer(*queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) {
                          self->Shutdown();
                          return;
                        }
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->Write();
                      });
    }

    Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool closed_ = false;
  };

  // --- HTTP ---
  class HttpSession : public std::enable_shared_from_this<HttpSession> {
   public:
    HttpSession(Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {}

    void Read() {
      // Waiting for a request: the first to be closed should descriptors run out.
      server_.idle_.push_back(weak_from_this());
      idle_entry_ = std::prev(server_.idle_.end());
      parser_.emplace();
      parser_->body_limit(kMaxCallBody);
      parser_->header_limit(16 * 1024);
      // The whole request within the time-out, so an idle or trickling peer cannot hold a
      // descriptor for ever.
      stream_.expires_after(server_.options_.read_timeout);
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         self->LeaveIdle();
                         // Too large: said, so the page can tell the user, rather than a
                         // dropped connection it cannot explain.
                         if (ec == http::error::body_limit) {
                           self->keep_alive_ = false;
                           self->drain_ = true;
                           return self->Respond(http::status::payload_too_large,
                                                ErrorBody(kCallTooLarge));
                         }
                         // Closed, timed out or malformed: drop the connection.
                         if (ec) return;
                         self->stream_.expires_never();  // a call may take long
                         self->Handle(self->parser_->release());
                       });
    }

    // Closes a connection that waits for a request, to free its descriptor; its read ends
    // with an error and the session goes.
    void CloseIdle() {
      LeaveIdle();
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.socket().close(ignored);
    }

   private:
    void LeaveIdle() {
      if (!idle_entry_) return;
      server_.idle_.erase(*idle_entry_);
      idle_entry_.reset();
    }

    void Handle(http::request<http::string_body> req) {
      const BridgePolicy& policy = server_.policy_;
      keep_alive_ = req.keep_alive();
      if (!policy.HostAllowed(std::string_view(req[http::field::host]))) {
        return Respond(http::status::forbidden, ErrorBody("forbidden host"));
      }
      std::string_view target(req.target().data(), req.target().size());
      std::string_view path = PathOf(target);
      if (websocket::is_upgrade(req)) {
        if (path != "/events" || !SameSecret(QueryToken(target), server_.token_) ||
            !policy.OriginAllowed(std::string_view(req[http::field::origin]))) {
          return Respond(http::status::forbidden, ErrorBody("forbidden"));
        }
        std::make_shared<EventSocket>(server_, stream_.release_socket())->Begin(std::move(req));
        return;
      }
      if (path == "/call") return HandleCall(req);
      if (path == "/objects") return HandleObjects(req);
      if (req.method() != http::verb::get && req.method() != http::verb::head) {
        return Respond(http::status::method_not_allowed, ErrorBody("method not allowed"));
      }
      auto asset = server_.options_.assets
                       ? server_.options_.assets(path == "/" ? "/index.html" : path)
                       : std::nullopt;
      if (!asset) return Respond(http::status::not_found, ErrorBody("not found"));
      Respond(http::status::ok, std::string(asset->body), std::string(asset->content_type));
    }

    // The bridge's own origin and the per-launch token in its header.
    bool Authorised(const http::request<http::string_body>& req) const {
      return server_.policy_.OriginAllowed(std::string_view(req[http::field::origin])) &&
             SameSecret(std::string_view(req["X-Ombrel-Token"]), server_.token_);
    }

    void HandleCall(const http::request<http::string_body>& req) {
      if (req.method() != http::verb::post) {
        return Respond(http::status::method_not_allowed, ErrorBody("method not allowed"));
      }
      if (!Authorised(req)) return Respond(http::status::forbidden, ErrorBody("forbidden"));
      auto call = ParseBridgeCall(req.body());
      if (!call) return Respond(http::status::bad_request, ErrorBody(call.error().Message()));
      auto table = server_.options_.table;
      if (!table || !table->Find(call->object, call->method)) {
        return Respond(http::status::not_found,
                       ErrorBody("unknown method " + call->object + "." + call->method));
      }
      // Handlers may take long (a device test, a network call): they run off the I/O thread.
      auto self = shared_from_this();
      bool started = server_.RunCall([self, table, call = std::move(*call)] {
        auto result = table->Call(call.object, call.method, call.args);
        http::status status = http::status::ok;
        std::string body;
        if (result) {
          body = result->dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
          status = http::status::internal_server_error;
          body = ErrorBody(result.error().Message(), base::ReasonOf(result.error()));
        }
        asio::post(self->stream_.get_executor(), [self, status, body = std::move(body)] {
          self->Respond(status, body);
        });
      });
      if (!started) Respond(http::status::service_unavailable, ErrorBody("too many calls"));
    }

    // The bound objects in their order, each with its methods, so the page can build its
    // proxies; it needs the token like a call, since the method names are the API.
    void HandleObjects(const http::request<http::string_body>& req) {
      if (req.method() != http::verb::get) {
        return Respond(http::status::method_not_allowed, ErrorBody("method not allowed"));
      }
      if (!Authorised(req)) return Respond(http::status::forbidden, ErrorBody("forbidden"));
      json list = json::array();
      if (auto table = server_.options_.table) {
        for (const std::string& name : table->Objects()) {
          list.push_back({{"name", name}, {"methods", table->Methods(name)}});
        }
      }
      Respond(http::status::ok, list.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // The error's text, and the reason the page turns into the player's words when it has one.
    static std::string ErrorBody(const std::string& message, const std::string& reason = "") {
      json body{{"error", message}};
      if (!reason.empty()) body["reason"] = reason;
      return body.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    void Respond(http::status status, std::string body,
                 std::string content_type = "application/json") {
      auto res = std::make_shared<http::response<http::string_body>>(status, 11);
      res->set(http::field::server, "ombrel");
      res->set(http::field::content_type, content_type);
      for (const auto& [name, value] : server_.policy_.ResponseHeaders()) res->set(name, value);
      res->keep_alive(keep_alive_);
      res->body() = std::move(body);
      res->prepare_payload();
      stream_.expires_after(server_.options_.read_timeout);
      http::async_write(stream_, *res,
                        [self = shared_from_this(), res](beast::error_code ec, size_t) {
                          if (ec || !res->keep_alive()) {
                            beast::error_code ignored;
                            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                            if (!ec && self->drain_) self->Drain();
                            return;
                          }
                          self->Read();
                        });
    }

    // Reads and drops what the peer still sends of a refused request, within the time-out,
    // then closes: closing with unread input would reset the connection, and the peer could
    // lose the answer before reading it.
    void Drain() {
      stream_.expires_after(server_.options_.read_timeout);
      stream_.async_read_some(asio::buffer(drain_buffer_),
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (!ec) self->Drain();
                              });
    }

    Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    bool drain_ = false;
    std::array<char, 16 * 1024> drain_buffer_{};
    // This session's place among the idle connections while it waits for a request.
    std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> idle_entry_;
  };

  // A failed accept is never the end of the bridge. Out of descriptors (EMFILE, ENFILE), it
  // closes the connection that has waited longest for a request and accepts again at once, so
  // that idle connections (any local user can open them) never keep the UI's calls out; with
  // none to close, or out of memory, it waits a little and accepts again. Only closing the
  // acceptor ends the loop.
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        if (!accept_failing_) base::Logf("[Bridge] accept failed, retrying: {}", ec.message());
        accept_failing_ = true;
        if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && CloseOldestIdle()) {
          Accept();
          return;
        }
        accept_retry_.expires_after(kAcceptRetry);
        accept_retry_.async_wait([this](beast::error_code wait) {
          if (!wait) Accept();
        });
        return;
      }
      accept_failing_ = false;
      std::make_shared<HttpSession>(*this, std::move(socket))->Read();
      Accept();
    });
  }

  // On the I/O thread.
  bool CloseOldestIdle() {
    while (!idle_.empty()) {
      std::shared_ptr<HttpSession> oldest = idle_.front().lock();
      if (!oldest) {
        idle_.pop_front();
        continue;
      }
      oldest->CloseIdle();
      return true;
    }
    return false;
  }

  bool RunCall(std::function<void()> call) {
    {
      std::lock_guard lk(calls_mu_);
      if (calls_stopping_ || queued_calls_.size() >= kMaxQueuedCalls) return false;
      queued_calls_.push_back(std::move(call));
    }
    calls_cv_.notify_one();
    return true;
  }

  void CallLoop() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock lk(calls_mu_);
        calls_cv_.wait(lk, [&] { return calls_stopping_ || !queued_calls_.empty(); });
        if (calls_stopping_) return;
        call = std::move(queued_calls_.front());
        queued_calls_.pop_front();
      }
      (void)base::Barrier("Bridge", call);
    }
  }

  void QueueUIEvent(std::string text) {
    {
      std::lock_guard lk(event_mu_);
      if (ui_events_.size() >= kMaxQueuedEvents) {
        // One line when the queue fills, and the count once it has drained.
        if (dropped_ui_events_++ == 0) base::Logf("[Bridge] UI event dropped: queue full");
        return;
      }
      ui_events_.push_back(std::move(text));
    }
    event_cv_.notify_one();
  }

  void EventLoop() {
    for (;;) {
      std::string text;
      {
        std::unique_lock lk(event_mu_);
        event_cv_.wait(lk, [&] { return stopping_ || !ui_events_.empty(); });
        if (stopping_) return;
        text = std::move(ui_events_.front());
        ui_events_.pop_front();
        if (ui_events_.empty() && dropped_ui_events_ > 0) {
          base::Logf("[Bridge] UI events dropped while the queue was full: {}", dropped_ui_events_);
          dropped_ui_events_ = 0;
        }
      }
      auto event = ParseBridgeEvent(text);
      if (!event) {
        base::Logf("[Bridge] UI event refused: {}", event.error().Message());
        continue;
      }
      if (options_.on_ui_event) {
        // One event's fault costs that event, not the ones behind it.
        (void)base::Barrier("Bridge", [&] { options_.on_ui_event(event->name, event->payload); });
      }
    }
  }

  void Emit(const std::string& name, const json& payload) {
    // The level event comes with every captured chunk: with no page listening there is
    // nothing to encode, and the I/O thread need not wake.
    if (event_clients_.load() == 0) return;
    auto message = std::make_shared<const std::string>(
        json{{"name", name}, {"payload", payload}}.dump(-1, ' ', false,
                                                        json::error_handler_t::replace));
    asio::post(ioc_, [this, message] {
      auto sockets = sockets_;  // Send may disconnect a socket
      for (auto& s : sockets) s->Send(message);
    });
  }

  size_t EventClients() {
    std::promise<size_t> count;
    auto f = count.get_future();
    asio::post(ioc_, [&] { count.set_value(sockets_.size()); });
    return f.get();
  }

  BridgeServerOptions options_;
  std::string token_;
  std::string origin_;
  int port_ = 0;
  BridgePolicy policy_;

 private:
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(ioc_)};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer accept_retry_{ioc_};
  bool accept_failing_ = false;  // on the I/O thread
  std::thread io_thread_;
  // Touched only on the I/O thread.
  std::set<std::shared_ptr<EventSocket>> sockets_;
  // The HTTP connections waiting for a request, longest-waiting first.
  std::list<std::weak_ptr<HttpSession>> idle_;
  std::atomic<size_t> event_clients_{0};  // sockets_.size(), read by any thread

  std::mutex calls_mu_;
  std::condition_variable calls_cv_;
  std::deque<std::function<void()>> queued_calls_;
  bool calls_stopping_ = false;
  std::vector<std::thread> call_threads_;

  std::mutex event_mu_;
  std::condition_variable event_cv_;
  std::deque<std::string> ui_events_;
  uint64_t dropped_ui_events_ = 0;  // since the queue last filled
  bool stopping_ = false;
  std::thread event_thread_;
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BridgeServer::~BridgeServer() { impl_->Close(); }

base::Result<std::unique_ptr<BridgeServer>> BridgeServer::Start(BridgeServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto err = impl->Open()) {
    impl->Close();
    return base::Fail(err);
  }
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::string BridgeServer::Origin() const { return impl_->origin_; }
std::string BridgeServer::URL() const { return impl_->origin_ + "/#token=" + impl_->token_; }
const std::string& BridgeServer::Token() const { return impl_->token_; }
void BridgeServer::Emit(const std::string& name, const json& payload) {
  impl_->Emit(name, payload);
}
size_t BridgeServer::EventClients() const { return impl_->EventClients(); }

}  // namespace ombrel::platform
