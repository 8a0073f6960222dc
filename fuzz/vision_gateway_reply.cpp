// The vision gateway's answers: any body, under any status and content type, gives a result or
// an error, never a crash. The first byte picks the status (its remainder by 6) and the content
// type (the rest): a JSON type for most bytes, so that the bodies reach the reply's JSON reader
// rather than stopping at the type check.
#include "engine/vision/vision_gateway_client.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

class ScriptedDoer final : public base::HttpDoer {
 public:
  int status = 200;
  std::string content_type;
  std::string body;

 protected:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest&) override {
    base::HttpResponse r;
    r.status = status;
    if (!content_type.empty()) r.headers.push_back({"Content-Type", content_type});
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
  static const char* const kTypes[] = {"application/json", "application/json; charset=utf-8",
                                       "application/problem+json", "APPLICATION/JSON",
                                       "text/html", ""};
  auto doer = std::make_shared<ScriptedDoer>();
  doer->status = kStatuses[data[0] % 6];
  doer->content_type = kTypes[(data[0] / 6) % 6];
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
