#include "engine/gateway/streaming/streaming_proxy.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "base/text/encoding.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/http/url.h"

namespace ombrel::gateway {

namespace {

const char* FirstSet(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = env(name);
    if (v && *v) return v;
  }
  return nullptr;
}

// One "NO_PROXY" entry: "*", a host name (matching it and its sub-domains; a leading "."
// matches sub-domains only), an IP address or a CIDR block, each optionally with ":port".
bool Excludes(std::string_view entry, const std::string& host, std::string_view port) {
  std::string e = base::ToLowerSimple(base::TrimASCIISpace(entry));
  if (e.empty()) return false;
  if (e == "*") return true;
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  // A CIDR block.
  if (e.find('/') != std::string::npos) {
    ip::address addr = ip::make_address(host, ec);
    if (ec) return false;
    if (addr.is_v4()) {
      auto net = ip::make_network_v4(e, ec);
      return !ec && ip::network_v4(addr.to_v4(), net.prefix_length()).network() == net.network();
    }
    auto net = ip::make_network_v6(e, ec);
    return !ec && ip::network_v6(addr.to_v6(), net.prefix_length()).network() == net.network();
  }
  // An optional port: "[v6]:p", "name:p" or "v4:p"; a bare IPv6 address has several colons.
  std::string entry_host = e, entry_port;
  if (e.front() == '[') {
    size_t close = e.find(']');
    if (close == std::string::npos) return false;
    entry_host = e.substr(1, close - 1);
    if (close + 1 < e.size() && e[close + 1] == ':') entry_port = e.substr(close + 2);
  } else if (std::count(e.begin(), e.end(), ':') == 1) {
    size_t colon = e.find(':');
    entry_host = e.substr(0, colon);
    entry_port = e.substr(colon + 1);
  }
  if (!entry_port.empty() && entry_port != port) return false;
  ip::address entry_addr = ip::make_address(entry_host, ec);
  if (!ec) {
    ip::address addr = ip::make_address(host, ec);
    return !ec && addr == entry_addr;
  }
  if (entry_host.front() == '.') {
    return host.size() > entry_host.size() && host.ends_with(entry_host);
  }
  return host == entry_host ||
         (host.size() > entry_host.size() && host.ends_with("." + entry_host));
}

}  // namespace

base::Result<std::optional<StreamingProxy>> StreamingProxyFor(bool tls, std::string_view host,
                                                              std::string_view port,
                                                              const EnvLookup& env) {
  std::string h = base::ToLowerSimple(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (base::IsLoopbackHost(h)) return std::nullopt;
  const char* raw = tls ? FirstSet(env, "HTTPS_PROXY", "https_proxy")
                        : FirstSet(env, "HTTP_PROXY", "http_proxy");
  if (!raw) return std::nullopt;
  if (const char* no_proxy = FirstSet(env, "NO_PROXY", "no_proxy")) {
    std::string_view list(no_proxy);
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (Excludes(list.substr(0, comma), h, port)) return std::nullopt;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  std::string text(base::TrimASCIISpace(raw));
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = base::ParseURL(text);
  // The URL's own text stays out of the error: it may carry the proxy's password.
  if (!url) return base::Failf("proxy from the environment: not a usable URL");
  if (url->scheme != "http") {
    return base::Failf("proxy from the environment: unsupported scheme {:?}", url->scheme);
  }
  StreamingProxy p;
  p.host = url->host;
  p.port = url->port.empty() ? "80" : url->port;
  if (!url->userinfo.empty()) {
    auto info = base::PathUnescape(url->userinfo);
    if (!info) return base::Failf("proxy from the environment: malformed user information");
    p.authorization = "Basic " + base::Base64Encode(*info);
  }
  return p;
}

}  // namespace ombrel::gateway
