#include "platform/shell/bridge_policy.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_raw.h"

namespace ombrel::platform {

using nlohmann::json;

std::vector<std::pair<std::string, std::string>> BridgePolicy::ResponseHeaders() const {
  std::string ws = "ws://" + host;
  return {
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self' " + ws + "; object-src 'none'; base-uri 'none'; "
       "frame-ancestors 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
}

namespace {

// The nesting is bounded before anything builds a tree: a page can send a megabyte of brackets,
// and code that walks the tree recursively must not run out of stack on it. Each message is
// parsed once; the syntax checker runs only on a refused one, for the reason.
base::Result<json> ParseObject(std::string_view text) {
  if (base::Error err = base::CheckJsonNesting(text)) return base::Fail(base::Wrap(err, "invalid JSON"));
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    base::Error why = base::CheckJsonSyntax(text);
    return base::Fail(why ? base::Wrap(why, "invalid JSON") : base::Error::New("invalid JSON"));
  }
  if (!doc.is_object()) return base::Failf("expected a JSON object");
  return doc;
}

base::Result<std::string> NonEmptyText(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return base::Failf("\"{}\" must be a non-empty string", key);
  }
  return it->get<std::string>();
}

}  // namespace

base::Result<BridgeCall> ParseBridgeCall(std::string_view body) {
  json doc = TRY(ParseObject(body));
  BridgeCall call;
  call.object = TRY(NonEmptyText(doc, "object"));
  call.method = TRY(NonEmptyText(doc, "method"));
  call.args = json::array();
  if (auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return base::Failf("\"args\" must be an array");
    call.args = std::move(*it);
  }
  return call;
}

base::Result<BridgeEvent> ParseBridgeEvent(std::string_view text) {
  json doc = TRY(ParseObject(text));
  BridgeEvent event;
  event.name = TRY(NonEmptyText(doc, "name"));
  if (auto it = doc.find("payload"); it != doc.end()) event.payload = std::move(*it);
  return event;
}

}  // namespace ombrel::platform
