// The profile runtime's state records: what applying a profile to the running engine is wired
// with and keeps, the resolve-language policy refresh, and the seams of the screen watchers'
// actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/profile/watcher_profiles.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::resolver {
class PolicySnapshotStore;
}

namespace ombrel::app {

class CommandAccount;

struct ProfileRuntimeState {
  // Wiring, written before the UI can call the service.
  std::shared_ptr<engineProfileMutations> profileMutations;  // the App's runtime-aware mutation
  GamePersonalityLookup gamePersonalities;    // game definitions' own personalities
  // The generated-filler prefetch a profile application starts off mu (profile ID, game ID,
  // personality ID); unset: prefetchThinkingFillerForProfile.
  std::function<void(const std::string& profileID, const std::string& gameID, const std::string& personalityID)>
      thinkingFillerPrefetch;
};

// One background task per applied profile keeps the pipeline's resolve policy in step with
// it: a fresh stored snapshot at once, then fetched ones, each refetched before it goes
// stale; the policy is cleared whenever no valid snapshot is held. Lock order: mu, then
// policyRefreshMu, then the pipeline's locks. The task never takes mu.
struct PolicyRefreshState {
  // Wiring: the sealed per-owner snapshot store (none: nothing is stored or restored).
  std::shared_ptr<resolver::PolicySnapshotStore> policySnapshotStore;
  // The refresh's waits and times; the system clock when unset.
  base::Clock* policyRefreshClock = nullptr;
  std::mutex policyRefreshMu;
  base::CancelFunc policyRefreshCancel;  // under policyRefreshMu
  uint64_t policyRefreshSequence = 0;    // under policyRefreshMu; moves at every queue and cancel
};

// Seams of the screen watchers' actions; each may be left unset.
struct WatcherActionState {
  std::shared_ptr<watcherProfileCoordinator> profileCoordinator;  // unset: no App
  std::function<base::Error(const std::string& message)> watcherAlertNotifier;  // else notificationService
};

}  // namespace ombrel::app
