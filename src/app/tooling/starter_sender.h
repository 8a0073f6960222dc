// Sending a starter request to the gateway's "/ai-starter-commands": the HTTP sender, the one
// retry of a "generation_timeout" answer, and the normalised errors the UI is given.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/tooling/starter_request.h"
#include "app/tooling/starter_response.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"

namespace ombrel::app {

inline constexpr size_t kStarterResponseLimit = 1048576;

// (context, gateway base URL, access token, request) -> answer.
using StarterRequestSender = std::function<base::Result<starterAPIResponse>(
    const base::Context&, const std::string&, const std::string&, const starterAPIRequest&)>;

// POSTs the request with our agent, version and bearer token; no timeout of its own; the token
// goes only over TLS or to loopback. Fails with "could not prepare starter generation
// request[: cause]", the transport's error,
// "starter generation response unavailable" (unreadable or above 1 MiB), "starter generation
// response was invalid", or "starter generation failed[: code]" for another status.
StarterRequestSender NewStarterHTTPSender(std::shared_ptr<base::HttpDoer> http);

// The kinds of failed generation that the retry and the telemetry tell apart (base::Is): the
// server's "generation_timeout" and "generation_cancelled" answers, and the normalised deadline
// and cancellation.
const base::Error& ErrStarterGenerationTimeout();
const base::Error& ErrStarterGenerationCancelled();

// Sends once more when the first attempt failed with a "generation_timeout" answer and ctx has
// not ended.
base::Result<starterAPIResponse> sendStarterGenerationRequestWithRetry(
    const base::Context& ctx, const StarterRequestSender& send, const std::string& gatewayURL,
    const std::string& accessToken, const starterAPIRequest& request);

// A cancellation becomes "starter generation failed: generation_cancelled: cause", a deadline
// "starter generation failed: generation_timeout: cause"; anything else is unchanged.
base::Error normaliseStarterRequestError(base::Error err);
// "cancelled" for a cancellation or a "generation_cancelled" failure, else "failure".
std::string starterTelemetryFailureResult(const base::Error& err);

}  // namespace ombrel::app
