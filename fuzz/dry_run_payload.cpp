// A gateway answer to a dry-run resolve, as test-command mode reads it: the answer is decoded by
// the gateway client itself, as its reply to a resolve, and applied per kind against a fixed
// set of bindings. The first byte switches AI sequences; the rest is the answer.
#include <nlohmann/json.hpp>

#include "base/concurrency/context.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/response/dry_run_payload.h"
#include "canned_reply.h"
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
  // The answer reaches the client as the gateway's reply to a resolve, decoded as it decodes one.
  static auto http = std::make_shared<fuzz::CannedReply>();
  static gateway::HTTPClient client(gateway::Config{.BaseURL = "https://gateway.test"}, nullptr, http);
  http->reply = base::HttpResponse{};
  http->reply.status = 200;
  http->reply.body = std::string(fuzz::Text(data + 1, size - 1));
  gateway::ResolveRequest dry_run;
  dry_run.DryRun = true;
  auto answer = client.ResolveIntent(base::Context::Background(), dry_run);
  if (!answer) return 0;
  gateway::AIResponse r = std::move(*answer);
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
