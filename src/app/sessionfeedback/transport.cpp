#include "app/sessionfeedback/service.h"

#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

class HTTPTransport final : public sessionFeedbackTransport {
 public:
  HTTPTransport(std::string base, std::string version, std::function<std::string()> token,
                std::shared_ptr<base::HttpDoer> http)
      : version_(std::move(version)), token_(std::move(token)), http_(std::move(http)) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    endpoint_ = base + "/v1/session-feedback";
  }

  base::Error Send(const base::Context& ctx, const sessionFeedbackPayload& payload) override {
    base::HttpRequest req;
    req.method = "POST";
    req.url = endpoint_;
    req.headers = {{"Content-Type", "application/json"}, {"X-App-Version", version_}};
    if (token_) req.bearer_token = std::string(base::TrimUnicodeSpace(token_()));
    req.body = sessionFeedbackPayloadJson(payload);
    req.timeout = kSessionFeedbackSendTimeout;
    req.max_body_bytes = 64 << 10;
    base::Result<base::HttpResponse> res = http_->Do(ctx, req);
    if (!res) return res.error();
    if (res->status < 200 || res->status > 299) {
      return base::Error::Format("session feedback endpoint returned {}", res->status);
    }
    return {};
  }

 private:
  std::string endpoint_;
  const std::string version_;
  const std::function<std::string()> token_;
  const std::shared_ptr<base::HttpDoer> http_;
};

}  // namespace

std::shared_ptr<sessionFeedbackTransport> NewHTTPSessionFeedbackTransport(std::string apiBaseURL, std::string version,
                                                                          std::function<std::string()> token,
                                                                          std::shared_ptr<base::HttpDoer> http) {
  return std::make_shared<HTTPTransport>(std::move(apiBaseURL), std::move(version), std::move(token), std::move(http));
}

}  // namespace ombrel::app
