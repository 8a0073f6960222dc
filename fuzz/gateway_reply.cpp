// Answers of the AI gateway: the client's every REST operation gets the fuzzed body back with
// a chosen status, as a server would send it, and what the client accepts then goes through
// the checks the pipeline applies (command forms, composite definitions, lookups, policy).
//
// Input: one byte choosing the operation, one byte choosing the status, then the body.
#include <array>
#include <memory>

#include "base/concurrency/context.h"
#include "base/http/http_message.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/response/reply_text.h"
#include "canned_reply.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

void CheckAnswer(gateway::AIResponse r) {
  (void)engine::parseCommands<gateway::SingleActionCommand>(r.Commands);
  (void)engine::parseCommands<gateway::CompositeActionCommand>(r.Commands);
  (void)engine::parseCommands<gateway::MultiActionCommand>(r.Commands);
  (void)engine::parseCommands<gateway::DynamicActionCommand>(r.Commands);
  (void)engine::parseCommands<gateway::UnverifiedActionCommand>(r.Commands);
  (void)gateway::ValidLookupResult(r.Lookup ? &*r.Lookup : nullptr);
  (void)engine::gatewayResponseProducerAllowed(r);
  (void)engine::lookupResponseHasNoActionArtifacts(r);
  (void)engine::gatewayResponseTelemetryMetadata(&r, "gateway");
  engine::normaliseGatewayActionTTS(r, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::array<int, 10> kStatus = {200, 200, 204, 400, 401, 403, 409, 426, 429, 503};
  static auto http = std::make_shared<fuzz::CannedReply>();
  static gateway::HTTPClient client(gateway::Config{.BaseURL = "https://gateway.test"}, nullptr, http);
  if (size < 2) return 0;
  const uint8_t op = data[0];
  http->reply = base::HttpResponse{};
  http->reply.status = kStatus[data[1] % kStatus.size()];
  http->reply.body = std::string(fuzz::Text(data + 2, size - 2));
  http->reply.headers = {{"Retry-After", http->reply.body.substr(0, 8)},
                         {"X-Ombrel-Resolve-Timings", http->reply.body}};
  const base::Context ctx = base::Context::Background();

  switch (op % 9) {
    case 0:
      if (auto r = client.ResolveIntent(ctx, gateway::ResolveRequest{})) CheckAnswer(*r);
      break;
    case 1:
      if (auto r = client.ResolveSystem(ctx, gateway::SystemRequest{})) CheckAnswer(*r);
      break;
    case 2:
      if (auto p = client.FetchResolvePolicy(ctx, gateway::ResolvePolicyRequest{})) {
        (void)gateway::ValidResolvePolicySnapshot(*p);
      }
      break;
    case 3: (void)client.TestPersonality(ctx, gateway::TestRequest{}); break;
    case 4: (void)client.GenerateTTSAudio(ctx, gateway::TTSGenerateRequest{}); break;
    case 5: (void)client.GenerateTTSVariants(ctx, gateway::TTSVariantsRequest{}); break;
    case 6: (void)client.ResolveEnrichment(ctx, gateway::ResolveEnrichmentRequest{}); break;
    case 7: (void)client.FetchAssetManifest(ctx); break;
    default: (void)client.FetchFeatureFlags(ctx); break;
  }
  (void)client.SubmitCorrection(ctx, gateway::CorrectionRequest{});
  return 0;
}
