// The HTTP client over libcurl. Safe to share between threads; idle connections are kept
// for reuse. Every request is bounded in time (connect phase and overall, see the options).
// Verifies TLS, follows no redirect unless asked, sends only the headers given
// (curl's "Expect: 100-continue" and form Content-Type are suppressed), and bypasses any
// proxy from the environment for loopback hosts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/http/http_message.h"

namespace ombrel::base {

struct HttpClientOptions {
  // A PEM file of certificates trusted beside the system's store (tests trust a throwaway
  // authority through it). Peers are always verified.
  std::string extra_ca_file;
  // The limit of the connection phase (name lookup, TCP connect and TLS handshake) of every
  // request, so that a peer that accepts and never completes the handshake cannot hold one.
  std::chrono::milliseconds connect_timeout{10'000};
  // The overall limit of a request whose caller set neither a timeout nor a context deadline;
  // a transfer that must take longer sets its own.
  std::chrono::milliseconds default_timeout{60'000};
};

class HttpClient final : public HttpDoer {
 public:
  explicit HttpClient(HttpClientOptions opts = {});
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 protected:
  // Cancelling ctx stops the transfer at once, even while the server is silent.
  Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::base
