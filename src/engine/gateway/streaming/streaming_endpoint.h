// Where the streaming session of a gateway base URL lives, and whether it may be reached.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::gateway {

struct StreamingEndpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path (and query) of "/streaming/session"
};

// "streaming requires TLS": plain HTTP to a host other than the loopback names.
const base::Error& ErrStreamingRequiresTLS();

// "https" streams over "wss"; "http" over "ws" only to "localhost", "127.0.0.1" or "::1".
base::Result<StreamingEndpoint> StreamingEndpointFor(std::string_view base_url);

}  // namespace ombrel::gateway
