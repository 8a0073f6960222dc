// The websocket under a streaming session: one client connection over plain TCP (loopback) or
// TLS, with deadlines on every operation. Beast stays in the source file; the session code sees
// only this.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/streaming/streaming_proxy.h"

namespace ombrel::gateway {

struct StreamingSocketOptions {
  bool tls = false;
  std::string host;    // without brackets for IPv6
  std::string port;    // decimal; empty means the scheme's default
  std::string target;  // path and query, e.g. "/streaming/session"
  // Never "Authorization": the token goes in bearer_token.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as "Authorization: Bearer <token>" under the one rule for tokens on the wire
  // (base::CheckTokenTransport: TLS, or plain to this computer); refused before dialling.
  std::string bearer_token;
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(5);
  // A PEM file of certificates trusted in addition to the system's store (tests trust their
  // own throwaway authority through it). Peers are always verified.
  std::string extra_ca_file;
  size_t max_message_bytes = 2098176;
  // When set, the connection is a CONNECT tunnel through this HTTP proxy.
  std::optional<StreamingProxy> proxy;
};

// A refused upgrade: the HTTP status the server answered the handshake with.
class StreamingHandshakeRefused final : public base::ErrorDetail {
 public:
  explicit StreamingHandshakeRefused(int status) : status_(status) {}
  std::string Message() const override;
  int Status() const { return status_; }

 private:
  int status_;
};

// Safe for use from several threads: Read from one, WriteText and Ping from any.
class StreamingSocket {
 public:
  struct Message {
    bool text = false;
    std::string data;
  };

  ~StreamingSocket();
  StreamingSocket(const StreamingSocket&) = delete;
  StreamingSocket& operator=(const StreamingSocket&) = delete;

  // Connects, upgrades and returns the open socket. A refused upgrade carries
  // StreamingHandshakeRefused in its chain.
  static base::Result<std::unique_ptr<StreamingSocket>> Dial(const base::Context& ctx,
                                                             const StreamingSocketOptions& opts);

  // Reads one whole message. The read deadline is now + `deadline` unless the pong handler
  // moves it on meanwhile; passing it closes the socket.
  base::Result<Message> Read(std::chrono::nanoseconds deadline);
  base::Error WriteText(std::string_view text, std::chrono::nanoseconds deadline);
  base::Error Ping(std::chrono::nanoseconds deadline);
  // Called on the socket's own thread for every pong; it may call ExtendReadDeadline.
  void SetPongHandler(std::function<void()> fn);
  void ExtendReadDeadline(std::chrono::nanoseconds from_now);
  // Idempotent; wakes every blocked call.
  void Close();

  class Impl;

 private:
  explicit StreamingSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::gateway
