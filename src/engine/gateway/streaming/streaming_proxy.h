// The proxy a streaming session dials through: the one the environment's standard variables
// name for the session's scheme ("HTTPS_PROXY" for wss, "HTTP_PROXY" for ws, upper-case name
// first, then lower-case), unless "NO_PROXY" excludes the host. Loopback hosts never go
// through a proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::gateway {

// An HTTP proxy reached with CONNECT.
struct StreamingProxy {
  std::string host;           // without brackets for IPv6
  std::string port;           // decimal
  std::string authorization;  // "Basic ..." from the proxy URL's user info; empty without
};

// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// No proxy (nullopt) or the proxy to use for host:port. A proxy URL that cannot be used (not
// "http", no host) is an error rather than a silent direct connection.
base::Result<std::optional<StreamingProxy>> StreamingProxyFor(bool tls, std::string_view host,
                                                              std::string_view port,
                                                              const EnvLookup& env);

}  // namespace ombrel::gateway
