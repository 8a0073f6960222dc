// HTTP requests and responses as plain values, and the interface that sends them, so code
// that talks to a server can be handed a fake in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::base {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Header names compare without regard to ASCII case.
bool HeaderNameEquals(std::string_view a, std::string_view b);
// 301, 302, 303, 307 and 308: the statuses that send a GET elsewhere with a Location.
inline bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct HttpResponse {
  int status = 0;
  // The final response's headers, in the order received, repeats kept.
  std::vector<HttpHeader> headers;
  // Empty when the request streamed its body to on_body_chunk.
  std::string body;
  // The URL of the final response, after any redirects followed.
  std::string url;

  // The first value of the header, "" when absent.
  std::string Header(std::string_view name) const;
  std::vector<std::string> Headers(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. No header is added for the caller: no User-Agent, no Content-Type.
  std::vector<HttpHeader> headers;
  // The access token, sent as "Authorization: Bearer <token>" by the client; never set that
  // header by hand. HttpDoer::Do refuses a token bound anywhere but https or plain http to
  // loopback (CheckTokenTransport).
  std::string bearer_token;
  std::string body;
  // A 3xx is returned as the response unless this is set.
  bool follow_redirects = false;
  int max_redirects = 10;
  // Deadline for the whole exchange, body included, on top of the context's.
  std::optional<std::chrono::milliseconds> timeout;
  // More body than this fails with BodyTooLarge().
  std::optional<uint64_t> max_body_bytes;
  // When set, receives the body piece by piece instead of HttpResponse::body; head carries
  // the status, headers and URL. An error returned stops the transfer and is Do's cause.
  std::function<Error(const HttpResponse& head, std::string_view chunk)> on_body_chunk;
  // When set, called as each response head (status and headers) has arrived, before its body;
  // the last call is the final response's. Lets a caller know the status of a reply whose body
  // then breaks off.
  std::function<void(const HttpResponse& head)> on_head;

  void AddHeader(std::string name, std::string value);
  // Replaces every header of that name.
  void SetHeader(std::string name, std::string value);
  std::string Header(std::string_view name) const;
};

inline constexpr std::string_view kOmbrelUserAgent = "OmbrelClient/1.0";
inline constexpr std::string_view kAppVersionHeader = "X-App-Version";

// User-Agent: OmbrelClient/1.0, for the clients whose requests carry our agent.
void SetOmbrelUserAgent(HttpRequest& req);
// The build's version for the wire under the given header name.
void SetAppVersion(HttpRequest& req, std::string_view header = kAppVersionHeader);

// Identity of "response body exceeds N bytes".
const Error& BodyTooLarge();

// The one rule for secrets on the wire: an access token travels only over https, or over plain
// http to this machine (IsLoopbackHost). Fails with "refusing to send an access token over
// plain HTTP to a non-loopback host", or the URL's own fault.
Error CheckTokenTransport(std::string_view url);

// Identity of the refusal of CheckTokenTransport (and of a hand-made Authorization header).
const Error& ErrTokenTransport();

class HttpDoer {
 public:
  virtual ~HttpDoer() = default;
  // Sends the request and returns the response whatever its status; transport failures,
  // cancellation (Is ContextCanceled / DeadlineExceeded) and oversize bodies are errors whose
  // text begins with the method and the quoted URL: Get "http://host/": cause.
  // Every request passes the token rule here first, whatever sends it: a request with a
  // bearer_token to a URL that may not carry one, or with an Authorization header of its own,
  // is refused before Send is called.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req);

 protected:
  // Sends a request that passed the token rule.
  virtual Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req) = 0;
};

// "GET" -> "Get", as the operation at the head of a request's error text.
std::string MethodOp(std::string_view method);

}  // namespace ombrel::base
