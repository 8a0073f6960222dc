// The gateway's answer to the one-time command test: its "commands" array checked against the
// bindings that were sent. Whatever the array holds, the result names only what was sent.
#include "app/voiceengine/tooling/gateway_command_test.h"

#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nlohmann::json;
  const ombrel::engine::BindingCatalogue bindings = {
      {"jump", json{{"description", "Jump"}}},
      {"crouch", json{{"description", "Crouch"}}},
      {"slide", json{{"composite", {{"actions", {"jump", "crouch"}}}}}}};
  for (const char* type : {"single_action", "composite_action", "multi_action", "communication"}) {
    ombrel::gateway::AIResponse response;
    response.Type = type;
    response.Commands = std::string(ombrel::fuzz::Text(data, size));
    ombrel::app::gatewayTestResult r = ombrel::app::gatewayTestDefaults();
    ombrel::app::applyGatewayTestResponse(r, bindings, response, true);
    if (r.Matched && r.ActionType == "single_action") FUZZ_CHECK(bindings.contains(r.Action));
    if (r.Matched && r.ActionType == "composite_action") {
      for (const std::string& id : r.Actions) FUZZ_CHECK(bindings.contains(id));
    }
    // The answer is always one JSON object.
    ombrel::base::JsonWriter w;
    ombrel::app::WriteJson(w, r);
    auto bytes = w.Finish();
    FUZZ_CHECK(bytes.has_value() && json::accept(*bytes));
  }
  return 0;
}
