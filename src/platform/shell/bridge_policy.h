// What the bridge accepts from the UI's side: the Host and Origin it insists on, the headers
// every answer carries (a content security policy that allows only the bridge's own origin),
// and the two messages a page sends, checked before anything acts on them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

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

struct BridgeCall {
  std::string object;
  std::string method;
  nlohmann::json args;  // always an array
};
// {"object": text, "method": text, "args": array (absent = [])}
base::Result<BridgeCall> ParseBridgeCall(std::string_view body);

struct BridgeEvent {
  std::string name;
  nlohmann::json payload;  // null when absent
};
// {"name": text, "payload": any}
base::Result<BridgeEvent> ParseBridgeEvent(std::string_view text);

}  // namespace ombrel::platform
