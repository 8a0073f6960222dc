// The AI gateway's address in the settings. The account's bearer token travels to it, so only
// https, or plain http to this computer, is accepted.
#pragma once

#include <string>
#include <string_view>

#include "app/auth/base_url.h"
#include "base/error.h"

namespace ombrel::app {

// Trimmed; a text that is not a URL with a host loses its trailing "/" only; otherwise "v1"
// is added as a last path segment unless the path names "/v1" or "/functions/v1" already, and
// the text loses its trailing "/".
std::string normalizeGatewayBaseURL(std::string_view url);

// The build's gateway address, else its API base address as a gateway address, else the local
// development gateway "http://127.0.0.1:8787/v1".
std::string defaultGatewayURL(const BuildEndpoints& build);

// An address of the older local development server (127.0.0.1 or localhost, port 54321, with
// no path, "/", "/v1" or "/functions/v1") moves to "127.0.0.1:8787" and "/v1"; any other text
// comes back trimmed.
std::string normalizeLegacyLocalGatewayURL(std::string_view url);

// The stored address as the engine uses it: the build's when it pins its endpoints, else the
// stored one (the default when blank), normalised.
std::string normalizeSettingsGatewayURL(std::string_view url, const BuildEndpoints& build);
std::string normalizeSettingsGatewayURL(std::string_view url);

// No error for an https address, or an http one whose host is a loopback address or
// "localhost"; any other address would carry the bearer token where it may be read.
base::Error CheckGatewayURL(std::string_view url);

}  // namespace ombrel::app
