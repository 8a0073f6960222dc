// The AI gateway's address in the settings. The account's bearer token travels to it, so only
// https, or plain http to this computer, is accepted.
#pragma once

#include <string>
#include <string_view>

#include "app/auth/api/base_url.h"
#include "app/shell/endpoints.h"
#include "base/errors/error.h"

namespace ombrel::app {

// An address of the older local development server (127.0.0.1 or localhost, port 54321, whose
// path, once the gateway normalisation has added "/v1", is "/v1" or holds "/functions/v1")
// moves to "127.0.0.1:8787" and "/v1"; any other text comes back trimmed.
std::string normalizeLegacyLocalGatewayURL(std::string_view url);

// The stored address as the engine uses it: the build's when it pins its endpoints, else the
// stored one (the default when blank), normalised.
std::string normalizeSettingsGatewayURL(std::string_view url, const BuildEndpoints& build);
std::string normalizeSettingsGatewayURL(std::string_view url);

// No error for an https address, or an http one whose host is a loopback address or
// "localhost"; any other address would carry the bearer token where it may be read.
base::Error CheckGatewayURL(std::string_view url);

}  // namespace ombrel::app
