// The product API's base URL: normalisation, the loopback API beside a loopback gateway, the
// build's endpoints and their environment overrides, and joining path segments.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/folders/folders.h"

namespace ombrel::app {

// The endpoints fixed at build time; both empty in builds without fixed endpoints.
struct BuildEndpoints {
  std::string api_base_url;
  std::string gateway_url;
};
// This build's: none are fixed, so API_BASE_URL and OMBREL_GATEWAY_URL are honoured.
BuildEndpoints BuildTimeEndpoints();

// The API base URL without a trailing "/" and without a final "/v1" (any case) or anything
// from "/functions/v1" on; query and fragment dropped. A text without a host only loses its
// trailing slashes; a blank one gives "".
std::string normalizeAPIBaseURL(std::string_view url);

// For a gateway on 127.0.0.1 or localhost whose path is empty, "/", or names "/v1" or
// "/functions/v1": its scheme ("http" when none), "://" and its host and port as written.
std::optional<std::string> inferLocalAPIURLFromGateway(std::string_view gateway_url);

// The base path without one trailing "/", then each segment (trimmed of "/" at both ends,
// skipped when that leaves nothing) after a single "/"; "/" when nothing is left.
std::string joinURLPath(std::string_view base_path, std::span<const std::string_view> segments);

bool buildEndpointsPinned(const BuildEndpoints& build);
// The build's API base URL, else one derived from the build's gateway URL, else plain HTTP on
// 127.0.0.1:8787.
std::string defaultAPIBaseURL(const BuildEndpoints& build);
// defaultAPIBaseURL when the build pins its endpoints, else $API_BASE_URL when set.
std::string runtimeAPIBaseURL(const platform::EnvLookup& env, const BuildEndpoints& build);

}  // namespace ombrel::app
