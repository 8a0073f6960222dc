// What the bridge accepts from the UI's side: the Host and Origin it insists on, the headers
// every answer carries (a content security policy that allows only the bridge's own origin),
// and the two messages a page sends, checked before anything acts on them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

struct BridgePolicy {
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string host;    // "127.0.0.1:<port>"

  bool HostAllowed(std::string_view host_header) const { return host_header == host; }
  // A call or an event socket must name the bridge's own origin; a request without an Origin
  // header is refused too, since every page of the UI sends one.
  bool OriginAllowed(std::string_view origin_header) const { return origin_header == origin; }
  std::vector<std::pair<std::string, std::string>> ResponseHeaders() const;
};

// The two messages hold nlohmann's type by value; it is their template parameter so that this
// header needs only its declaration and the sources that read a message include it whole.
template <typename Json = nlohmann::json>
struct BasicBridgeCall {
  std::string object;
  std::string method;
  Json args;  // always an array
};
using BridgeCall = BasicBridgeCall<>;
// {"object": text, "method": text, "args": array (absent = [])}
base::Result<BridgeCall> ParseBridgeCall(std::string_view body);

template <typename Json = nlohmann::json>
struct BasicBridgeEvent {
  std::string name;
  Json payload;  // null when absent
};
using BridgeEvent = BasicBridgeEvent<>;
// {"name": text, "payload": any}
base::Result<BridgeEvent> ParseBridgeEvent(std::string_view text);

}  // namespace ombrel::platform
