// The vision gateway's answers: any body, under any status, gives a result or an error, never
// a crash; the first byte picks the status.
#include "engine/vision/vision_gateway_client.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

class ScriptedDoer final : public base::HttpDoer {
 public:
  int status = 200;
  std::string body;

 protected:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest&) override {
    base::HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
  }
};

class Tokens final : public gateway::TokenProvider, public vision::UserIDSource {
 public:
  std::string AccessToken() override { return "t"; }
  base::Result<std::string> RefreshToken() override { return base::Failf("no"); }
  std::string GetUserID() override { return "u"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kStatuses[] = {200, 204, 401, 403, 500, 307};
  auto doer = std::make_shared<ScriptedDoer>();
  doer->status = kStatuses[data[0] % 6];
  doer->body = std::string(fuzz::Text(data + 1, size - 1));
  vision::VisionGatewayHTTPClient client("http://127.0.0.1:1", std::make_shared<Tokens>(), nullptr, nullptr, doer);
  const auto ctx = base::Context::Background();
  engine::VisionRequest req;
  req.Image = "aW1n";
  (void)client.AnalyzeVision(ctx, req);
  (void)client.AnalyzeFocusCapture(ctx, req);
  (void)client.PlanWatcher(ctx, {});
  return 0;
}
