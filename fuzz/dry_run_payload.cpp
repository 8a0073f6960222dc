// A gateway answer to a dry-run resolve, as test-command mode reads it: the answer's JSON is
// decoded as the gateway client decodes it and applied per kind against a fixed set of
// bindings. The first byte switches AI sequences; the rest is the answer.
#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "engine/gateway/records_json.h"
#include "engine/pipeline/response/dry_run_payload.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

const gateway::JsonValueMap kBindings{
    {"jump", R"({"key":"space"})"},
    {"crouch", R"({"key":"c"})"},
    {"combo", R"({"composite":{"actions":["jump","crouch"]}})"},
    {"odd", "not json"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool sequences = data[0] & 1;
  const nlohmann::json j = base::ParseJson(fuzz::Text(data + 1, size - 1));  // as the gateway reads replies
  if (j.is_discarded()) return 0;
  gateway::AIResponse r;
  if (gateway::ReadJson(j, r)) return 0;
  nlohmann::json result = engine::gatewayDryRunPayload(r);
  base::Error err = engine::applyGatewayDryRunPayload(result, &r, kBindings, sequences);
  FUZZ_CHECK(result.at("source") == "gateway" && result.at("dryRun") == true);
  if (err) return 0;
  // A match names something that can run; a block says why and never matches.
  if (result.contains("policyBlocked")) {
    FUZZ_CHECK(result.at("matched") == false && result.contains("description"));
  }
  if (result.at("matched") == true && result.at("actionType") == "composite_action") {
    FUZZ_CHECK(result.at("compositeActions").size() == 2);
    const int64_t delay = result.at("interActionDelayMs").get<int64_t>();
    FUZZ_CHECK(delay >= 0 && delay <= 10000);
  }
  (void)result.dump();
  return 0;
}
