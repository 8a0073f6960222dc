// The resolve-language policy of the running configuration: the request the gateway answers
// with a snapshot, the recogniser's input-context ID that keys it, and the rules by which a
// held snapshot answers a request and stays fresh. The refresh task itself is an operation of
// VoiceEngineService (resolve_policy_refresh.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/cache_authority.h"
#include "app/profiles/profile.h"
#include "app/settings/settings.h"
#include "app/voiceengine/profile/game_identity.h"
#include "base/concurrency/context.h"
#include "base/time/time.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/interfaces/gateway_capabilities.h"

namespace ombrel::app {

// One queued refresh, copied into its task.
struct resolvePolicyRefresh {
  uint64_t sequence = 0;                                 // policyRefreshSequence when queued
  std::shared_ptr<engine::resolvePolicyGateway> client;  // none: nothing is fetched
  cacheOperationAuthority origin;                        // bound to the profile
  gateway::ResolvePolicyRequest request;
  std::string cacheKey;  // the snapshot's key in the store
};

// The request for the profile under the running recogniser (its language, blank for the
// settings' one, and its processor). Empty when the profile's game content is unavailable;
// the bindings are left to the caller.
gateway::ResolvePolicyRequest resolvePolicyRequestForRuntime(const Profile& profile, const GameConfigLookup& games,
                                                             const std::string& speechLanguage,
                                                             const std::string& processorID,
                                                             const Settings& settings);

// "si1_" and the SHA-256 of the recogniser descriptor; the input locale always comes from the
// settings' engine language. Empty only if the descriptor cannot be encoded.
std::string effectiveInputContextID(const std::string& processorID, const Settings& settings);

// A valid snapshot for exactly the request's game, locales and input context.
bool resolvePolicyMatchesRequest(const gateway::ResolvePolicySnapshot& snapshot,
                                 const gateway::ResolvePolicyRequest& request);

// (end of freshness, fresh now); (none, false) for an invalid snapshot, an unset fetch time or
// one after now.
std::pair<std::optional<base::Time>, bool> resolvePolicyFreshUntil(const base::Time& fetchedAt,
                                                                   const base::Time& now,
                                                                   const gateway::ResolvePolicySnapshot& snapshot);

// A child of ctx ending 10 s from now, or when untilDeadline runs out if that comes first.
base::CancelableContext resolvePolicyRequestContext(const base::Context& ctx,
                                                    std::optional<std::chrono::nanoseconds> untilDeadline);

}  // namespace ombrel::app
