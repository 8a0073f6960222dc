#include "engine/gateway/streaming/streaming_endpoint.h"

#include "base/http/http_message.h"
#include "base/http/url.h"

namespace ombrel::gateway {

const base::Error& ErrStreamingRequiresTLS() {
  static const base::Error e = base::Error::New("streaming requires TLS");
  return e;
}

base::Result<StreamingEndpoint> StreamingEndpointFor(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  auto url = TRY(base::ParseURL(std::string(base_url) + "/streaming/session"));
  StreamingEndpoint ep;
  if (url.scheme == "https") {
    ep.tls = true;
  } else if (url.scheme == "http") {
    // The session carries the account's token: the one rule for tokens on the wire decides.
    if (base::Is(base::CheckTokenTransport(url.String()), base::ErrTokenTransport())) {
      return base::Fail(ErrStreamingRequiresTLS());
    }
  } else {
    return base::Failf("invalid streaming endpoint");
  }
  ep.host = url.host;
  ep.port = url.port;
  ep.target = url.RequestURI();
  return ep;
}

}  // namespace ombrel::gateway
