// The AI gateway's base URL as the services use it: the build's, else (when the build pins no
// endpoint) $OMBREL_GATEWAY_URL, else the local development gateway; always ending in "/v1"
// (or a "/functions/v1" path) without a trailing "/". The product API's side is in
// app/auth/api/base_url.h.
#pragma once

#include <string>
#include <string_view>

#include "app/auth/api/base_url.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

// Trims; a text that does not parse or has no host only loses its trailing "/"; otherwise "v1"
// is appended as a path segment unless the path already ends in "/v1" or holds "/functions/v1".
std::string normalizeGatewayBaseURL(std::string_view url);
std::string defaultGatewayURL(const BuildEndpoints& build);
std::string runtimeGatewayURL(const platform::EnvLookup& env, const BuildEndpoints& build);

}  // namespace ombrel::app
