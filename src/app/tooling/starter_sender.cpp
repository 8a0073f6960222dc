#include "app/tooling/starter_sender.h"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/errors/error_mark.h"
#include "base/text/unicode.h"
#include "base/http/url.h"
#include "engine/gateway/records/envelope.h"
#include "engine/gateway/records/envelope_impl.h"

namespace ombrel::app {
namespace {

constexpr std::array<std::string_view, 11> kKnownErrorCodes{
    "unauthorized",          "invalid_request",        "upgrade_required",
    "generation_failed",     "payload_too_large",      "generation_timeout",
    "context_unavailable",   "generation_cancelled",   "generation_in_progress",
    "rate_state_unavailable", "generation_limit_reached"};

base::Error statusError(const std::string& body) {
  const nlohmann::json j = base::ParseJson(body);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) {
    const std::string code(base::TrimUnicodeSpace(j["error"].get<std::string>()));
    for (std::string_view known : kKnownErrorCodes) {
      if (code != known) continue;
      base::Error err = base::Error::Format("starter generation failed: {}", code);
      if (code == "generation_timeout") return base::Mark(std::move(err), ErrStarterGenerationTimeout());
      if (code == "generation_cancelled") return base::Mark(std::move(err), ErrStarterGenerationCancelled());
      return err;
    }
  }
  return base::Error::New("starter generation failed");
}

}  // namespace

const base::Error& ErrStarterGenerationTimeout() {
  static const base::Error err = base::Error::New("starter generation failed: generation_timeout");
  return err;
}

const base::Error& ErrStarterGenerationCancelled() {
  static const base::Error err = base::Error::New("starter generation failed: generation_cancelled");
  return err;
}

StarterRequestSender NewStarterHTTPSender(std::shared_ptr<base::HttpDoer> http) {
  return [http](const base::Context& ctx, const std::string& gatewayURL,
                const std::string& accessToken,
                const starterAPIRequest& request) -> base::Result<starterAPIResponse> {
    base::Result<std::string> body = gateway::marshalGatewayEnvelope(request);
    if (!body) return base::Fail(base::Wrap(body.error(), "could not prepare starter generation request"));
    std::string root(gatewayURL);
    while (!root.empty() && root.back() == '/') root.pop_back();
    // The bearer travels only over TLS, or in the clear to this machine.
    if (!http || base::CheckTokenTransport(root)) {
      return base::Fail(base::Error::New("could not prepare starter generation request"));
    }
    base::HttpRequest req;
    req.method = "POST";
    req.url = root + "/ai-starter-commands";
    req.body = std::move(*body);
    req.SetHeader("Content-Type", "application/json");
    base::SetOmbrelUserAgent(req);
    base::SetAppVersion(req);
    req.bearer_token = accessToken;
    req.max_body_bytes = kStarterResponseLimit;
    base::Result<base::HttpResponse> reply = http->Do(ctx, req);
    if (!reply) {
      if (base::Is(reply.error(), base::BodyTooLarge())) {
        return base::Fail(base::Error::New("starter generation response unavailable"));
      }
      return base::Fail(reply.error());
    }
    if (reply->body.size() > kStarterResponseLimit) {
      return base::Fail(base::Error::New("starter generation response unavailable"));
    }
    if (reply->status != 200) return base::Fail(statusError(reply->body));
    base::Result<starterAPIResponse> answer = DecodeStarterResponse(reply->body);
    if (!answer) return base::Fail(base::Error::New("starter generation response was invalid"));
    return answer;
  };
}

base::Result<starterAPIResponse> sendStarterGenerationRequestWithRetry(
    const base::Context& ctx, const StarterRequestSender& send, const std::string& gatewayURL,
    const std::string& accessToken, const starterAPIRequest& request) {
  base::Result<starterAPIResponse> first = send(ctx, gatewayURL, accessToken, request);
  if (!first && !ctx.IsDone() && base::Is(first.error(), ErrStarterGenerationTimeout())) {
    return send(ctx, gatewayURL, accessToken, request);
  }
  return first;
}

base::Error normaliseStarterRequestError(base::Error err) {
  if (!err) return err;
  if (base::Is(err, base::ContextCanceled())) {
    return base::Mark(base::Wrap(std::move(err), "starter generation failed: generation_cancelled"),
                      ErrStarterGenerationCancelled());
  }
  if (base::Is(err, base::DeadlineExceeded())) {
    return base::Mark(base::Wrap(std::move(err), "starter generation failed: generation_timeout"),
                      ErrStarterGenerationTimeout());
  }
  return err;
}

std::string starterTelemetryFailureResult(const base::Error& err) {
  if (base::Is(err, base::ContextCanceled()) || base::Is(err, ErrStarterGenerationCancelled())) {
    return "cancelled";
  }
  return "failure";
}

}  // namespace ombrel::app
