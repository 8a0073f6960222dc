// A fake AI gateway on loopback for tests: answers the REST operations from a script and
// records what it was sent. Each scripted step may delay, fail with a status and body, and set
// "Retry-After".
#pragma once

#include "testing/test_support.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ombrel::gateway::testing {

struct FakeReply {
  int status = 200;
  std::string body = "{}";
  std::map<std::string, std::string> headers{};
  std::chrono::milliseconds delay{0};
  // The request's "command_id" is copied into the (JSON object) body, as the gateway
  // answers for the command it was asked about.
  bool echoCommandID = false;
};

struct FakeExchange {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string target;                          // the path with its query, as sent
};

// Serve over TLS with this certificate chain and key (PEM files) when both are set.
struct FakeGatewayTLS {
  std::string cert_file;
  std::string key_file;
};

class FakeGateway {
 public:
  explicit FakeGateway(FakeGatewayTLS tls = {});
  ~FakeGateway();
  // "http://127.0.0.1:PORT", or "https://..." over TLS.
  std::string url() const;
  // Replies for a path, used in order; the last one repeats.
  void Script(const std::string& path, std::vector<FakeReply> replies);
  std::vector<FakeExchange> Exchanges() const;

  static FakeReply OperationInProgress(int retry_after_seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using ::ombrel::testing::WriteSelfSignedCertificate;

}  // namespace ombrel::gateway::testing
