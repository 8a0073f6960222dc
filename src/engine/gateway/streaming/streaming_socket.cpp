#include "engine/gateway/streaming/streaming_socket.h"

#include "base/errors/barrier.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "base/text/ascii.h"
#include "base/http/http_message.h"

namespace ombrel::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string StreamingHandshakeRefused::Message() const {
  return fmt::format("websocket upgrade refused with HTTP {}", status_);
}

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

base::Error FromBoost(std::string_view what, const boost::system::error_code& ec) {
  return base::Error::New(fmt::format("{}: {}", what, ec.message()));
}

bool IsIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The io thread owns every Beast object; callers post work to it and wait on futures, so the
// stream is only ever touched from one thread.
class StreamingSocket::Impl {
 public:
  explicit Impl(const StreamingSocketOptions& opts)
      : opts_(opts), ssl_(asio::ssl::context::tls_client), work_(asio::make_work_guard(ioc_)) {
    thread_ = base::Thread("Gateway", [this] {
      // A handler's exception leaves run(); the context serves on after it.
      while (base::Barrier("Gateway", [this] { ioc_.run(); })) {
      }
    });
  }

  ~Impl() {
    Close();
    work_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  base::Error Dial(const base::Context& ctx) {
    if (opts_.tls) {
      boost::system::error_code ec;
      ssl_.set_default_verify_paths(ec);
      if (!opts_.extra_ca_file.empty()) {
        ssl_.load_verify_file(opts_.extra_ca_file, ec);
        if (ec) return FromBoost("load trusted certificates", ec);
      }
      ssl_.set_verify_mode(asio::ssl::verify_peer);
      ws_.emplace<TlsWs>(ioc_, ssl_);
    } else {
      ws_.emplace<PlainWs>(ioc_);
    }
    std::future<int> done = asio::co_spawn(ioc_, DialSteps(), asio::use_future);
    // RemoveOnDone does not wait for a callback that is already running (the context may end
    // on the timer thread just as the dial finishes), and a failed dial frees this object at
    // once; the hook therefore reaches it only through a pointer cleared under its lock.
    struct Target {
      std::mutex mu;
      Impl* impl;
    };
    auto target = std::make_shared<Target>();
    target->impl = this;
    uint64_t hook = ctx.OnDone([target] {
      std::lock_guard lock(target->mu);
      if (target->impl) target->impl->Close();
    });
    bool timely = done.wait_for(opts_.handshake_timeout) == std::future_status::ready;
    if (!timely) Close();
    base::Error err;
    int refused = 0;
    try {
      refused = done.get();
    } catch (const boost::system::system_error& e) {
      err = FromBoost("websocket dial", e.code());
    } catch (const std::exception& e) {
      err = base::Error::New(fmt::format("websocket dial: {}", e.what()));
    }
    ctx.RemoveOnDone(hook);
    {
      std::lock_guard lock(target->mu);
      target->impl = nullptr;
    }
    if (base::Error ctx_err = ctx.Err()) return ctx_err;
    if (!timely) return base::Error::New("websocket dial: time limit passed");
    if (refused != 0) return base::Error(std::make_shared<StreamingHandshakeRefused>(refused));
    return err;
  }

  base::Result<Message> Read(std::chrono::nanoseconds deadline) {
    ExtendReadDeadline(deadline);
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto p = std::make_shared<std::promise<bool>>();
    std::future<bool> done = p->get_future();
    asio::post(ioc_, [this, buffer, p] {
      std::visit(
          [&](auto& ws) {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
              p->set_exception(std::make_exception_ptr(
                  boost::system::system_error(asio::error::not_connected)));
            } else {
              ws.async_read(*buffer, [p, &ws](boost::system::error_code ec, size_t) {
                if (ec) {
                  p->set_exception(std::make_exception_ptr(boost::system::system_error(ec)));
                } else {
                  p->set_value(ws.got_text());
                }
              });
            }
          },
          ws_);
    });
    // The deadline may move while we wait (pongs), so re-check it after every expiry.
    while (true) {
      auto until = std::chrono::steady_clock::time_point(
          std::chrono::steady_clock::duration(read_deadline_.load()));
      if (done.wait_until(until) == std::future_status::ready) break;
      if (std::chrono::steady_clock::now() >=
          std::chrono::steady_clock::time_point(
              std::chrono::steady_clock::duration(read_deadline_.load()))) {
        Close();
        done.wait();
        return base::Fail(base::Error::New("websocket read: deadline passed"));
      }
    }
    try {
      bool text = done.get();
      return Message{text, beast::buffers_to_string(buffer->data())};
    } catch (const boost::system::system_error& e) {
      return base::Fail(FromBoost("websocket read", e.code()));
    }
  }

  base::Error WriteText(std::string_view text, std::chrono::nanoseconds deadline) {
    auto data = std::make_shared<std::string>(text);
    return RunWrite(deadline, [data](auto& ws, auto handler) {
      ws.text(true);
      ws.async_write(asio::buffer(*data), [handler, data](boost::system::error_code ec, size_t) {
        handler(ec);
      });
    });
  }

  base::Error Ping(std::chrono::nanoseconds deadline) {
    return RunWrite(deadline, [](auto& ws, auto handler) {
      ws.async_ping({}, [handler](boost::system::error_code ec) { handler(ec); });
    });
  }

  void SetPongHandler(std::function<void()> fn) {
    std::promise<void> p;
    auto done = p.get_future();
    asio::post(ioc_, [this, &p, fn = std::move(fn)] {
      std::visit(
          [&](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
              ws.control_callback([fn](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::pong && fn) fn();
              });
            }
          },
          ws_);
      p.set_value();
    });
    done.wait();
  }

  void ExtendReadDeadline(std::chrono::nanoseconds from_now) {
    read_deadline_.store(
        (std::chrono::steady_clock::now() + from_now).time_since_epoch().count());
  }

  void Close() {
    if (closed_.exchange(true)) return;
    asio::post(ioc_, [this] {
      std::visit(
          [&](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
              boost::system::error_code ec;
              resolver_.cancel();  // a name lookup in progress ends the dial at once
              beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
              beast::get_lowest_layer(ws).socket().close(ec);
            }
          },
          ws_);
    });
  }

 private:
  template <typename Start>
  base::Error RunWrite(std::chrono::nanoseconds deadline, Start start) {
    std::lock_guard lock(write_mu_);
    if (closed_.load()) return base::Error::New("websocket write: connection closed");
    auto p = std::make_shared<std::promise<void>>();
    auto done = p->get_future();
    asio::post(ioc_, [this, p, start]() mutable {
      auto handler = [p](boost::system::error_code ec) {
        if (ec) {
          p->set_exception(std::make_exception_ptr(boost::system::system_error(ec)));
        } else {
          p->set_value();
        }
      };
      std::visit(
          [&](auto& ws) {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
              handler(asio::error::not_connected);
            } else {
              start(ws, handler);
            }
          },
          ws_);
    });
    if (done.wait_for(deadline) != std::future_status::ready) {
      Close();
      done.wait();
      return base::Error::New("websocket write: deadline passed");
    }
    try {
      done.get();
      return {};
    } catch (const boost::system::system_error& e) {
      return FromBoost("websocket write", e.code());
    }
  }

  // The TCP connection to the gateway: direct, or a CONNECT tunnel through the proxy.
  asio::awaitable<void> ConnectSteps(beast::tcp_stream& stream, const std::string& port,
                                     const std::string& authority) {
    tcp::resolver& resolver = resolver_;
    if (!opts_.proxy) {
      auto endpoints = co_await resolver.async_resolve(opts_.host, port, asio::use_awaitable);
      co_await stream.async_connect(endpoints, asio::use_awaitable);
      co_return;
    }
    auto endpoints =
        co_await resolver.async_resolve(opts_.proxy->host, opts_.proxy->port, asio::use_awaitable);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    namespace http = beast::http;
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (!opts_.proxy->authorization.empty()) {
      req.set(http::field::proxy_authorization, opts_.proxy->authorization);
    }
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // a reply to CONNECT has no body: the tunnel follows the header
    co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
    unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) {
      throw std::runtime_error(fmt::format("proxy refused the tunnel with HTTP {}", status));
    }
    if (buffer.size() != 0) throw std::runtime_error("proxy sent data before the tunnel opened");
  }

  asio::awaitable<int> DialSteps() {
    std::string port = opts_.port.empty() ? (opts_.tls ? "443" : "80") : opts_.port;
    std::string host_header = opts_.host.find(':') != std::string::npos
                                  ? "[" + opts_.host + "]:" + port
                                  : opts_.host + ":" + port;
    websocket::response_type res;
    auto decorate = [headers = opts_.headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    };
    boost::system::error_code ec;
    if (auto* ws = std::get_if<TlsWs>(&ws_)) {
      co_await ConnectSteps(beast::get_lowest_layer(*ws), port, host_header);
      if (!IsIPAddress(opts_.host)) {
        SSL_set_tlsext_host_name(ws->next_layer().native_handle(), opts_.host.c_str());
      }
      ws->next_layer().set_verify_callback(asio::ssl::host_name_verification(opts_.host));
      co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                asio::use_awaitable);
      ws->read_message_max(opts_.max_message_bytes);
      ws->set_option(websocket::stream_base::decorator(decorate));
      co_await ws->async_handshake(res, host_header, opts_.target,
                                   asio::redirect_error(asio::use_awaitable, ec));
    } else {
      auto& plain = std::get<PlainWs>(ws_);
      co_await ConnectSteps(beast::get_lowest_layer(plain), port, host_header);
      plain.read_message_max(opts_.max_message_bytes);
      plain.set_option(websocket::stream_base::decorator(decorate));
      co_await plain.async_handshake(res, host_header, opts_.target,
                                     asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == websocket::error::upgrade_declined) co_return static_cast<int>(res.result_int());
    if (ec) throw boost::system::system_error(ec);
    co_return 0;
  }

  StreamingSocketOptions opts_;
  asio::io_context ioc_;
  asio::ssl::context ssl_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::resolver resolver_{ioc_};
  std::variant<std::monostate, PlainWs, TlsWs> ws_;
  std::thread thread_;
  std::mutex write_mu_;
  std::atomic<bool> closed_{false};
  std::atomic<std::chrono::steady_clock::rep> read_deadline_{0};
};

StreamingSocket::StreamingSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamingSocket::~StreamingSocket() = default;

base::Result<std::unique_ptr<StreamingSocket>> StreamingSocket::Dial(
    const base::Context& ctx, const StreamingSocketOptions& given) {
  StreamingSocketOptions opts = given;
  for (const auto& header : opts.headers) {
    if (base::ToLowerASCII(header.first) == "authorization") {
      return base::Fail(base::WrapWithMessage(
          base::ErrTokenTransport(), "the Authorization header is set only through bearer_token"));
    }
  }
  if (!opts.bearer_token.empty()) {
    const std::string host =
        opts.host.find(':') != std::string::npos ? "[" + opts.host + "]" : opts.host;
    const std::string url = std::string(opts.tls ? "https://" : "http://") + host +
                            (opts.port.empty() ? "" : ":" + opts.port) + opts.target;
    TRY(base::CheckTokenTransport(url));
    opts.headers.emplace_back("Authorization", "Bearer " + opts.bearer_token);
  }
  auto impl = std::make_unique<Impl>(opts);
  if (base::Error err = impl->Dial(ctx)) return base::Fail(err);
  return std::unique_ptr<StreamingSocket>(new StreamingSocket(std::move(impl)));
}

base::Result<StreamingSocket::Message> StreamingSocket::Read(std::chrono::nanoseconds deadline) {
  return impl_->Read(deadline);
}
base::Error StreamingSocket::WriteText(std::string_view text, std::chrono::nanoseconds deadline) {
  return impl_->WriteText(text, deadline);
}
base::Error StreamingSocket::Ping(std::chrono::nanoseconds deadline) {
  return impl_->Ping(deadline);
}
void StreamingSocket::SetPongHandler(std::function<void()> fn) {
  impl_->SetPongHandler(std::move(fn));
}
void StreamingSocket::ExtendReadDeadline(std::chrono::nanoseconds from_now) {
  impl_->ExtendReadDeadline(from_now);
}
void StreamingSocket::Close() { impl_->Close(); }

}  // namespace ombrel::gateway
