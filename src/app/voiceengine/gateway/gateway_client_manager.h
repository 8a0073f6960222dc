// The engine service's AI-gateway client: one client for the resolved base URL, made again
// only when it is missing or the URL changed, and never for a URL that would carry the
// account's bearer token in the clear.
#pragma once

#include <string>

#include "engine/gateway/http_client.h"

namespace ombrel::app {

// The build's version text trimmed, or "0.0.0-dev" when that leaves nothing.
std::string appVersionHeaderValue();

// The configuration of every client the service makes for baseURL.
gateway::Config engineGatewayConfig(const std::string& baseURL);

// A gateway failure as the user reads it: the fixed sentences for a refused authorization and
// for an outdated app, else "prefix: error" (the prefix alone without an error).
bool isGatewayUnauthorizedError(const base::Error& err);
std::string normalizeGatewayErrorMessage(const std::string& prefix, const base::Error& err);

}  // namespace ombrel::app
