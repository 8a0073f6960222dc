#include "engine/gateway/streaming_fake_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <functional>
#include <thread>

namespace ombrel::gateway::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string ReadyEvent(const std::string& session) {
  return nlohmann::json{{"protocol_version", 1},
                        {"session_id", session},
                        {"request_id", ""},
                        {"event_seq", 0},
                        {"type", "ready"}}
      .dump();
}

std::string StreamEventJSON(const std::string& session, const std::string& request_id, int seq,
                            const std::string& type, const std::string& extra) {
  std::string out = fmt::format(
      R"({{"protocol_version":1,"session_id":{},"request_id":{},"event_seq":{},"type":{})",
      nlohmann::json(session).dump(), nlohmann::json(request_id).dump(), seq,
      nlohmann::json(type).dump());
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

std::string CompletedEvent(const std::string& session, const std::string& request_id, int seq,
                           const std::string& tts_text) {
  nlohmann::json response{
      {"command_id", request_id}, {"type", "noop"}, {"tts_text", tts_text}};
  return StreamEventJSON(session, request_id, seq, "completed",
                         "\"response\":" + response.dump());
}

// Accepts connections on 127.0.0.1 on its own thread and serves each on a thread of its own.
// Stop() shuts down every socket still tracked and joins every thread.
class LoopbackAcceptor {
 public:
  using Serve = std::function<void(tcp::socket)>;

  explicit LoopbackAcceptor(Serve serve) : serve_(std::move(serve)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackAcceptor() { Stop(); }

  int port() const { return port_; }
  asio::io_context& ioc() { return ioc_; }

  // Sockets to shut down at Stop() (accepted ones are tracked already); false once stopping.
  // A socket is forgotten before it closes, so that shutting down never reaches a reused
  // descriptor: serving code holds a ForgetOnExit declared after the socket's owner.
  bool Track(int fd) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    fds_.push_back(fd);
    return true;
  }
  void Forget(int fd) {
    std::lock_guard lock(mu_);
    std::erase(fds_, fd);
  }

  struct ForgetOnExit {
    LoopbackAcceptor& acceptor;
    int fd;
    ~ForgetOnExit() { acceptor.Forget(fd); }
  };

  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void AcceptLoop() {
    while (true) {
      tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mu_);
      if (ec || stopping_) return;
      fds_.push_back(socket.native_handle());
      threads_.emplace_back([this, s = std::move(socket)]() mutable { serve_(std::move(s)); });
    }
  }

  Serve serve_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::mutex mu_;
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  bool stopping_ = false;
};

class FakeStreamingServer::Impl {
 public:
  explicit Impl(FakeStreamingServerOptions opts)
      : opts_(std::move(opts)), ssl_(asio::ssl::context::tls_server) {
    if (opts_.tls) {
      ssl_.use_certificate_chain_file(opts_.cert_file);
      ssl_.use_private_key_file(opts_.key_file, asio::ssl::context::pem);
    }
    acceptor_ = std::make_unique<LoopbackAcceptor>([this](tcp::socket s) { Serve(std::move(s)); });
    port_ = acceptor_->port();
  }

  ~Impl() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;  // releases stalled peers
    }
    cv_.notify_all();
    acceptor_->Stop();
  }

  int port_ = 0;
  FakeStreamingServerOptions opts_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::map<std::string, std::string>> handshakes_;
  std::vector<FakeStreamFrame> frames_;
  int pings_ = 0;

 private:
  template <typename Ws>
  class Peer final : public FakeStreamPeer {
   public:
    Peer(Impl* server, Ws& ws, int index) : server_(server), ws_(ws), index_(index) {}
    void Send(const std::string& text) override {
      boost::system::error_code ec;
      ws_.text(true);
      ws_.write(asio::buffer(text), ec);
    }
    void SendBinary(const std::string& data) override {
      boost::system::error_code ec;
      ws_.binary(true);
      ws_.write(asio::buffer(data), ec);
    }
    void Close() override {
      boost::system::error_code ec;
      beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    }
    void Stall() override {
      std::unique_lock lock(server_->mu_);
      server_->cv_.wait(lock, [&] { return server_->stopping_; });
    }
    int Index() const override { return index_; }

   private:
    Impl* server_;
    Ws& ws_;
    int index_;
  };

  void Serve(tcp::socket socket) {
    int index = next_index_.fetch_add(1);
    int fd = socket.native_handle();
    try {
      if (opts_.tls) {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), ssl_);
        LoopbackAcceptor::ForgetOnExit forget{*acceptor_, fd};
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        Run(ws, index);
      } else {
        websocket::stream<tcp::socket> ws(std::move(socket));
        LoopbackAcceptor::ForgetOnExit forget{*acceptor_, fd};
        Run(ws, index);
      }
    } catch (const std::exception&) {
      // The client went away or the server is stopping.
    }
  }

  template <typename Ws>
  void Run(Ws& ws, int index) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(ws.next_layer(), buffer, req);
    std::map<std::string, std::string> headers;
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[name] = std::string(field.value());
    }
    headers[":target"] = std::string(req.target());
    {
      std::lock_guard lock(mu_);
      handshakes_.push_back(headers);
    }
    if (opts_.refuse_status != 0) {
      http::response<http::string_body> res{static_cast<http::status>(opts_.refuse_status), 11};
      res.body() = "refused";
      res.prepare_payload();
      http::write(ws.next_layer(), res);
      return;
    }
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        std::lock_guard lock(mu_);
        ++pings_;
      }
    });
    ws.accept(req);
    Peer<Ws> peer(this, ws, index);
    peer.Send(opts_.first_message.value_or(ReadyEvent("session-1")));
    while (true) {
      beast::flat_buffer message;
      ws.read(message);
      FakeStreamFrame frame;
      frame.text = beast::buffers_to_string(message.data());
      auto parsed = nlohmann::json::parse(frame.text, nullptr, false);
      if (parsed.is_object()) {
        frame.type = parsed.value("type", "");
        frame.request_id = parsed.value("request_id", "");
      }
      {
        std::lock_guard lock(mu_);
        frames_.push_back(frame);
      }
      cv_.notify_all();
      if (opts_.on_frame) opts_.on_frame(peer, frame);
    }
  }

  asio::ssl::context ssl_;
  bool stopping_ = false;  // under mu_
  std::atomic<int> next_index_{0};
  std::unique_ptr<LoopbackAcceptor> acceptor_;  // last: stopped before the rest goes away
};

FakeStreamingServer::FakeStreamingServer(FakeStreamingServerOptions opts)
    : impl_(std::make_unique<Impl>(std::move(opts))) {}
FakeStreamingServer::~FakeStreamingServer() = default;

int FakeStreamingServer::Port() const { return impl_->port_; }

std::string FakeStreamingServer::BaseURL() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->opts_.tls ? "https" : "http", impl_->port_);
}

std::vector<std::map<std::string, std::string>> FakeStreamingServer::Handshakes() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->handshakes_;
}

std::vector<FakeStreamFrame> FakeStreamingServer::Frames() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->frames_;
}

int FakeStreamingServer::Pings() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->pings_;
}

bool FakeStreamingServer::WaitForFrames(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu_);
  return impl_->cv_.wait_for(lock, timeout, [&] { return impl_->frames_.size() >= n; });
}

class FakeConnectProxy::Impl {
 public:
  explicit Impl(std::string tunnel_host) : tunnel_host_(std::move(tunnel_host)) {
    acceptor_ = std::make_unique<LoopbackAcceptor>([this](tcp::socket s) { Serve(std::move(s)); });
    port_ = acceptor_->port();
  }
  ~Impl() { acceptor_->Stop(); }

  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::map<std::string, std::string>> requests_;

 private:
  void Serve(tcp::socket client) {
    tcp::socket upstream(acceptor_->ioc());
    LoopbackAcceptor::ForgetOnExit forget_client{*acceptor_, client.native_handle()};
    struct ForgetUpstream {
      LoopbackAcceptor& acceptor;
      tcp::socket& upstream;
      ~ForgetUpstream() {
        if (upstream.is_open()) acceptor.Forget(upstream.native_handle());
      }
    } forget_upstream{*acceptor_, upstream};
    try {
      beast::flat_buffer buffer;
      http::request<http::empty_body> req;
      http::read(client, buffer, req);
      std::map<std::string, std::string> headers;
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = std::string(field.value());
      }
      std::string target(req.target());
      headers[":target"] = target;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(headers);
      }
      size_t colon = target.rfind(':');
      bool ours = req.method() == http::verb::connect && colon != std::string::npos &&
                  target.substr(0, colon) == tunnel_host_;
      boost::system::error_code ec;
      if (ours) {
        upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                       static_cast<uint16_t>(std::stoi(target.substr(colon + 1)))),
                         ec);
      }
      if (!ours || ec) {
        asio::write(client, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")));
        return;
      }
      if (!acceptor_->Track(upstream.native_handle())) return;
      asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")));
      Pump(client.native_handle(), upstream.native_handle());
    } catch (const std::exception&) {
      // The client went away or the proxy is stopping.
    }
  }

  // Copies bytes both ways until either side closes.
  static void Pump(int a, int b) {
    char buf[16384];
    while (true) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        int to = i == 0 ? b : a;
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) return;
          off += w;
        }
      }
    }
  }

  std::string tunnel_host_;
  std::unique_ptr<LoopbackAcceptor> acceptor_;  // last: stopped before the rest goes away
};

FakeConnectProxy::FakeConnectProxy(std::string tunnel_host)
    : impl_(std::make_unique<Impl>(std::move(tunnel_host))) {}
FakeConnectProxy::~FakeConnectProxy() = default;

std::string FakeConnectProxy::URL() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port_);
}

std::vector<std::map<std::string, std::string>> FakeConnectProxy::Requests() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->requests_;
}

}  // namespace ombrel::gateway::testing
