#include "base/http/http_message.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "base/http/url.h"
#include "base/text/version.h"

namespace ombrel::base {
namespace {

std::string FirstValue(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (HeaderNameEquals(h.name, name)) return h.value;
  }
  return "";
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  return EqualFoldASCII(a, b);
}

std::string HttpResponse::Header(std::string_view name) const { return FirstValue(headers, name); }

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const HttpHeader& h : headers) {
    if (HeaderNameEquals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool HttpResponse::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return HeaderNameEquals(h.name, name); });
}

void HttpRequest::AddHeader(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
}

void HttpRequest::SetHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const HttpHeader& h) { return HeaderNameEquals(h.name, name); });
  AddHeader(std::move(name), std::move(value));
}

std::string HttpRequest::Header(std::string_view name) const { return FirstValue(headers, name); }

void SetOmbrelUserAgent(HttpRequest& req) {
  req.SetHeader("User-Agent", std::string(kOmbrelUserAgent));
}

void SetAppVersion(HttpRequest& req, std::string_view header) {
  req.SetHeader(std::string(header), std::string(VersionForWire()));
}

std::string MethodOp(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = LowerASCII(op[i]);
  return op;
}

const Error& ErrTokenTransport() {
  static const Error e =
      Error::New("refusing to send an access token over plain HTTP to a non-loopback host");
  return e;
}

Error CheckTokenTransport(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return u.error();
  if (u->scheme == "https" || (u->scheme == "http" && IsLoopbackHost(u->host))) return {};
  if (u->scheme == "http") return ErrTokenTransport();
  return Error::Format("unsupported protocol scheme {:?}", u->scheme);
}

Result<HttpResponse> HttpDoer::Do(const Context& ctx, const HttpRequest& req) {
  auto refuse = [&](Error cause) {
    return Fail(Wrapf(std::move(cause), "{} {:?}", MethodOp(req.method), req.url));
  };
  // A header made by hand would bypass the rule below.
  for (const HttpHeader& h : req.headers) {
    if (HeaderNameEquals(h.name, "Authorization")) {
      return refuse(WrapWithMessage(ErrTokenTransport(),
                                    "the Authorization header is set only through bearer_token"));
    }
  }
  if (!req.bearer_token.empty()) {
    if (Error e = CheckTokenTransport(req.url)) return refuse(std::move(e));
  }
  return Send(ctx, req);
}

const Error& BodyTooLarge() {
  static const Error e = Error::New("response body too large");
  return e;
}

}  // namespace ombrel::base
