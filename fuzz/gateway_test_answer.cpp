// The gateway's answer to the one-time command test: its "commands" array checked against the
// bindings that were sent. Whatever the array holds, the result names only what was sent.
#include "app/voiceengine/tooling/gateway_command_test.h"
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
    json r = ombrel::app::gatewayTestDefaults();
    ombrel::app::applyGatewayTestResponse(r, bindings, response, true);
    if (r["matched"] == true && r["actionType"] == "single_action") FUZZ_CHECK(bindings.contains(r["action"]));
    if (r["matched"] == true && r["actionType"] == "composite_action") {
      for (const auto& id : r["actions"]) FUZZ_CHECK(bindings.contains(id.get<std::string>()));
    }
  }
  return 0;
}
