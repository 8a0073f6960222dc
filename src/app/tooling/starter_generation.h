// Starter-command generation: one generation at a time under a 230 s budget, for the account
// and profile captured at its start; the resolve-language policy, the request with one retry,
// and fences around every step that depends on the account, the profile, the settings or the
// policy, so that an answer computed for inputs that have since changed is never stored.
//
// The voice engine service owns one StarterGenerator and offers its operations to the UI as
// GenerateStarterCommands, CancelStarterGeneration and RecordStarterGuideDisplayed. What the
// generator needs of the other services comes in through StarterGenerationDeps.
//
// Lock order: starterGenerationMu, then what withTargetLocks takes (the application's
// profile-transition lock, the voice engine service's lock, the settings service's analytics
// lock), then the account authority's read hold, then the resolver's cache locks. No lock is
// held while waiting for the gateway or the policy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/tooling/starter_cache.h"
#include "app/tooling/starter_request.h"
#include "app/tooling/starter_response.h"
#include "app/tooling/starter_sender.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/effective_action.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::app {

// The signed-in account a cache operation works for, and the owner of the profile's private
// cache files. Current while the account is still authenticated with the same ID, token and
// generations.
struct StarterCacheAuthority {
  std::string accountID;
  std::string accessToken;
  uint64_t sessionGeneration = 0;
  uint64_t authorityGeneration = 0;
  resolver::CacheOwnerScope scope;
};

// The resolve-language policy a generation runs under.
struct StarterPolicy {
  gateway::ResolvePolicySnapshot snapshot;
  std::optional<base::Time> freshUntil;  // none when taken from the running pipeline
  bool fromPipeline = false;
  gateway::ResolvePolicyRequest request;
};

// A profile and all its scoped effective actions, composites included.
struct StarterProfileContext {
  StarterProfile profile;
  std::vector<engine::EffectiveAction> actions;
};

struct StarterGenerationDeps {
  // --- Account ---
  // The authority for the profile (its errors are returned as they are).
  std::function<base::Result<StarterCacheAuthority>(const std::string& profileID)> captureAuthority;
  std::function<bool(const StarterCacheAuthority&)> authorityCurrent;
  // Runs fn under a read hold of the account authority, only while a is current; false (fn
  // not run) when it is not. Empty: authorityCurrent around fn.
  std::function<bool(const StarterCacheAuthority& a, const std::function<void()>& fn)> withAuthority;
  // Takes the target locks in order around fn. Empty: none are taken.
  std::function<void(const std::function<void()>& fn)> withTargetLocks;

  // --- Profile, bindings, language policy ---
  // The profile and its effective actions; none for an unknown profile. Empty: generation is
  // unavailable.
  std::function<std::optional<StarterProfileContext>(const std::string& profileID)> profileContext;
  // The starter policy (resolve-language policy for the profile): the pipeline's snapshot
  // when it answers, else a stored or fetched one; "starter generation language policy
  // unavailable" or the context's error.
  std::function<base::Result<StarterPolicy>(const base::Context&, uint64_t sequence,
                                            const StarterProfile&, const StarterCacheAuthority&)>
      acquirePolicy;
  // The policy request the profile's runtime would make now.
  std::function<gateway::ResolvePolicyRequest(const StarterProfile&)> runtimePolicyRequest;
  // The running pipeline's current snapshot when the profile is the active one; none when it
  // is not active.
  std::function<std::optional<gateway::ResolvePolicySnapshot>(const std::string& profileID)>
      activePipelinePolicy;

  // --- Gateway and cache ---
  std::function<std::string()> gatewayURL;
  StarterRequestSender send;
  std::shared_ptr<StarterCacheAccess> cache;
  // Reloads the active profile into the resolver after a store that bypassed its staged
  // writes.
  std::function<void(const std::string& profileID)> reloadProfile;

  // --- Events and telemetry (each may be empty) ---
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  std::function<void(int64_t eligible)> recordRequest;
  std::function<void(const std::string& result, int64_t accepted, int64_t rejectedTotal,
                     bool classifierUsed, std::chrono::milliseconds elapsed)>
      recordCompletion;
  std::function<void(int64_t rejectedTotal)> recordRejections;
  // "disabled", "expired_without_hit".
  std::function<void(const std::string& event)> recordLifecycle;
  // The product-analytics event "client_starter" with "starter_detail".
  std::function<void(const std::string& detail)> recordStarterDetail;
  std::function<void()> recordGuideDisplayed;

  base::Clock* clock = nullptr;  // the system clock when null
};

class StarterGenerator {
 public:
  explicit StarterGenerator(StarterGenerationDeps deps);

  base::Result<StarterGenerationResult> GenerateStarterCommands(const std::string& profileID);
  // True when a generation was running and had not committed.
  bool CancelStarterGeneration();
  void RecordStarterGuideDisplayed();

  // The whole generation's budget (tests shorten it).
  void setGenerationBudget(std::chrono::nanoseconds budget) { budget_ = budget; }

  // Internal steps, public for the voice engine service's policy acquisition and for tests.
  struct begun {
    base::Context ctx;
    uint64_t sequence = 0;
    std::function<void()> finish;
  };
  base::Result<begun> beginStarterGeneration();
  base::Error withStarterGenerationFence(const base::Context& ctx, uint64_t sequence, bool commit,
                                         const std::function<base::Error()>& fn);
  base::Error withStarterTargetAuthority(const base::Context& ctx,
                                         const std::function<base::Error()>& fn,
                                         const StarterCacheAuthority& authority);
  base::Result<StarterProfile> validateStarterRequestAuthorityLocked(
      const std::string& profileID, const std::string& producerPolicyID,
      const starterAPIRequest& request, const StarterPolicy& policy);
  base::Result<StarterProfileContext> starterGenerationContext(const std::string& profileID);

 private:
  struct target {
    StarterCacheAuthority authority;
    starterAPIRequest request;
    StarterPolicy policy;
  };
  base::Result<std::optional<StarterGenerationResult>> reusableStarterResult(
      const base::Context& ctx, uint64_t sequence, const std::string& profileID, const target& t);
  base::Result<StarterGenerationResult> applyStarterEntries(const base::Context& ctx,
                                                            uint64_t sequence,
                                                            const std::string& profileID,
                                                            const validatedStarterResponse& v,
                                                            const target& t);
  base::Time now() const;

  StarterGenerationDeps deps_;
  std::chrono::nanoseconds budget_{std::chrono::seconds(230)};
  std::mutex starterGenerationMu;
  base::CancelFunc starterGenerationCancel;  // set while running and not committed
  uint64_t starterGenerationSequence = 0;
};

// Snapshot version 1 with all three IDs, for the request's effective game and locales.
bool starterPolicyMatchesRequest(const gateway::ResolvePolicySnapshot& snapshot,
                                 const starterAPIRequest& request);
// Adds: still fresh, and the request's input context.
bool starterPolicyAuthorityMatchesRequest(base::Time now, const StarterPolicy& policy,
                                          const starterAPIRequest& request);
bool starterProducerAllowed(const std::string& producerID, const std::vector<std::string>& allowed);

}  // namespace ombrel::app
