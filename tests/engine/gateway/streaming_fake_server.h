// A scriptable streaming gateway on loopback: accepts "/streaming/session" upgrades (plain or
// TLS), sends a "ready" event, records handshakes, frames and pings, and hands every frame to a
// script that answers, delays, fails or misorders events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::gateway::testing {

struct FakeStreamFrame {
  std::string text;
  std::string type;        // "submit", "clarify", "cancel"
  std::string request_id;
};

// One accepted connection, as the script sees it (on that connection's thread).
class FakeStreamPeer {
 public:
  virtual ~FakeStreamPeer() = default;
  virtual void Send(const std::string& text) = 0;
  virtual void SendBinary(const std::string& data) = 0;
  virtual void Close() = 0;
  // Stops reading (so pings go unanswered) until the server shuts down.
  virtual void Stall() = 0;
  virtual int Index() const = 0;  // 0 for the first connection
};

struct FakeStreamingServerOptions {
  bool tls = false;
  std::string cert_file;
  std::string key_file;
  int refuse_status = 0;                       // answer upgrades with this HTTP status instead
  std::optional<std::string> first_message{};  // default: ReadyEvent("session-1")
  std::function<void(FakeStreamPeer&, const FakeStreamFrame&)> on_frame{};
};

class FakeStreamingServer {
 public:
  explicit FakeStreamingServer(FakeStreamingServerOptions opts);
  ~FakeStreamingServer();
  FakeStreamingServer(const FakeStreamingServer&) = delete;
  FakeStreamingServer& operator=(const FakeStreamingServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>" (or "https://...") for a client's base URL.
  std::string BaseURL() const;

  // Request headers of every upgrade attempt, names in lower case.
  std::vector<std::map<std::string, std::string>> Handshakes() const;
  std::vector<FakeStreamFrame> Frames() const;
  int Pings() const;
  bool WaitForFrames(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A CONNECT proxy on loopback: tunnels "NAME:PORT" to 127.0.0.1:PORT when NAME is the one
// host it serves, records every CONNECT request, and refuses anything else with 502.
class FakeConnectProxy {
 public:
  explicit FakeConnectProxy(std::string tunnel_host);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string URL() const;
  // Request headers of every CONNECT, names in lower case, ":target" the request target.
  std::vector<std::map<std::string, std::string>> Requests() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::string ReadyEvent(const std::string& session);
// One event; `extra` is further JSON members without braces, e.g. "\"lane\":\"action\"".
std::string StreamEventJSON(const std::string& session, const std::string& request_id, int seq,
                            const std::string& type, const std::string& extra = "");
// A "completed" event with a valid response for the request.
std::string CompletedEvent(const std::string& session, const std::string& request_id, int seq,
                           const std::string& tts_text = "done");

}  // namespace ombrel::gateway::testing
