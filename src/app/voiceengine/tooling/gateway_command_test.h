// The one-time gateway command test's pure steps: the result map's defaults, the digest that
// pins everything about a profile the gateway would see, and the check of the gateway's
// proposal against the bindings that were sent with the request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/cache_authority.h"
#include "app/profiles/profile.h"
#include "app/voiceengine/tooling/gateway_test_result.h"
#include "base/errors/error.h"
#include "base/crypto/sha256.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::app {

// A prepared test: used once, never stored.
struct gatewayTestPreparation {
  gateway::ResolveRequest request;
  std::shared_ptr<gateway::Client> client;
  cacheOperationAuthority accountAuthority;  // the signed-in account the test belongs to
  Profile targetProfile;
  engine::BindingCatalogue bindings;  // what was sent
  base::Sha256Digest profileAuthorityDigest{};
  bool sequenceDraftingEnabled = false;
  // The profile's own command answered the phrase, as on the live command path, where the
  // profile answers before the gateway is asked: this is the result, and nothing is sent.
  std::optional<gatewayTestResult> ownCommandAnswer{};
};

inline constexpr const char* kInconsistentGatewayTestResult =
    "The gateway returned an inconsistent command test result.";

// What the gateway would see of the profile, hashed; "profile required" for a profile
// without an ID.
base::Result<base::Sha256Digest> gatewayTestProfileAuthorityDigest(
    const Profile& profile, const engine::BindingCatalogue& bindings, const std::string& personalityPrompt,
    const std::string& ttsProvider, const std::string& speechLocale, const std::string& responseLocale,
    const std::string& contentIdentity, bool contentUnavailable);

// Applies a known response type to the map, checking what it names against bindings.
void applyGatewayTestResponse(gatewayTestResult& result, const engine::BindingCatalogue& bindings,
                              const gateway::AIResponse& response, bool sequenceDraftingEnabled);

}  // namespace ombrel::app
