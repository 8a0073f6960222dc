// What the voice engine service needs of the services around it, as small interfaces of its
// own: the application's start-up code hands it the real services (or adapters over them);
// tests hand it fakes. Each may be left unset, which skips what depends on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/profiles/profile.h"
#include "base/errors/error.h"
#include "engine/interfaces/app_services.h"
#include "engine/interfaces/vision.h"

namespace ombrel::engine {
class ActionLogger;
class Pipeline;
}
namespace ombrel::gateway {
class Client;
}
namespace ombrel::resolver {
class FastTrackResolver;
class CacheRebuilder;
class CacheStore;
class CorrectionStore;
}

namespace ombrel::app {

// The profile service as the engine service sees it. Every profile comes back as a copy.
class engineProfileSource {
 public:
  virtual ~engineProfileSource() = default;
  // The profiles the current viewer may read, in store order.
  virtual std::vector<Profile> GetProfiles() = 0;
  // The stored profile whose ID is exactly this one and that the current viewer may read.
  virtual std::optional<Profile> GetProfile(const std::string& id) = 0;
  // The same without the manual and learned commands (both empty); a store answers without
  // copying them.
  virtual std::optional<Profile> GetProfileWithoutCommands(const std::string& id) {
    std::optional<Profile> p = GetProfile(id);
    if (p) {
      p->ManualCommands = {};
      p->LearnedCommands = {};
    }
    return p;
  }
  // The ID of the active profile GetProfiles would list first; empty when none is. A store
  // answers without copying any profile.
  virtual std::string ActiveProfileID() {
    for (const Profile& p : GetProfiles()) {
      if (p.Active) return p.ID;
    }
    return {};
  }
  // Brings the stored profile's always-confirm list in step with its game's defaults (saving
  // it when that changed) and gives the copy the stored list and state.
  virtual base::Error reconcileConfirmationDefaults(Profile& profile) = 0;
  virtual base::Error SetActiveBindingSet(const std::string& profileID, const std::string& setID) = 0;
};

// The App's runtime-aware profile mutation: the mutation runs under the profile-transition
// lock and the running engine re-applies the profile when it is the active one.
class engineProfileMutations {
 public:
  virtual ~engineProfileMutations() = default;
  virtual base::Error mutateProfileRuntimeAware(const std::string& profileID,
                                                const std::function<base::Error()>& mutation) = 0;
};

// The cache service: told how to drop an armed guided command before it clears a cache.
class engineCacheService {
 public:
  virtual ~engineCacheService() = default;
  virtual void SetGuidedCommandDisarmer(std::function<void(const std::string& reason)> disarm) = 0;
  // Each engine start hands over its resolver, rebuilder and cache store.
  virtual void setEngineCaches(std::shared_ptr<resolver::FastTrackResolver>, std::shared_ptr<resolver::CacheRebuilder>,
                               std::shared_ptr<resolver::CacheStore>) {}
};

// The action log: labels entries with a profile and a game, counts watchers.
class engineActionLog {
 public:
  virtual ~engineActionLog() = default;
  // () -> (profile ID, name, active binding-set ID).
  using ProfileContextProvider = std::function<std::tuple<std::string, std::string, std::string>()>;
  // (profile ID) -> (game ID, game name).
  using GameContextProvider =
      std::function<std::pair<std::string, std::string>(const std::string& profileID)>;
  virtual void setProfileContextProvider(ProfileContextProvider provider) = 0;
  virtual void setGameContextProvider(GameContextProvider provider) = 0;
  virtual void SetWatcherCounts(int64_t active, int64_t maximum) = 0;
  // The command logger each engine start hands its pipeline (the action log's adapter for
  // executed and failed commands); none leaves the pipeline emitting its records as events.
  virtual std::shared_ptr<engine::ActionLogger> commandLogger() { return nullptr; }
  // The logger of vision's entries with their images (focus capture and screen watchers).
  virtual std::shared_ptr<engine::VisualActionLogger> visualLogger() { return nullptr; }
};

// The correction service: learns the speech locale and may change corrections only under the
// running pipeline's input policy.
class engineCorrectionService {
 public:
  virtual ~engineCorrectionService() = default;
  // () -> (input-context ID, input-policy ID).
  using PolicyProvider = std::function<std::pair<std::string, std::string>()>;
  // (input-context ID, input-policy ID, action) -> whether the action ran.
  using PolicyMutationGate = std::function<bool(const std::string&, const std::string&,
                                                const std::function<void()>&)>;
  virtual void setSpeechLocaleProvider(std::function<std::string()> provider) = 0;
  virtual void setCorrectionPolicyProvider(PolicyProvider provider) = 0;
  virtual void setCorrectionPolicyMutationGate(PolicyMutationGate gate) = 0;
  // Each engine start wires its resolver, a correction store and its gateway client, then
  // names the active profile.
  virtual void Wire(std::shared_ptr<resolver::FastTrackResolver>, std::shared_ptr<resolver::CorrectionStore>,
                    std::shared_ptr<gateway::Client>) {}
  // The profile whose corrections apply; empty for none.
  virtual void SetActiveProfile(const std::string&) {}
};

// The vision desktop service: shares the watcher engine and asks for the focus-capture wiring
// to be applied again.
class engineVisionDesktopService {
 public:
  virtual ~engineVisionDesktopService() = default;
  virtual void setWatcherEngine(std::shared_ptr<engine::VisionService> engine) = 0;
  virtual void setFocusCaptureRefresh(std::function<void()> refresh) = 0;
};

// The filler-qualification harness and its diagnostics.
class engineFillerQualification {
 public:
  virtual ~engineFillerQualification() = default;
  // Detaches the previous pipeline and attaches this one (or none).
  virtual void setPipeline(std::shared_ptr<engine::Pipeline> pipeline) = 0;
  // Whether the feature is available; its status as JSON without the admission field.
  virtual bool Available() = 0;
  virtual nlohmann::json StatusWithoutAdmission() = 0;
  // The admission snapshot; none when there is none.
  virtual std::optional<nlohmann::json> admissionSnapshot() = 0;
  // Around an account change's reconciliation of the active profile: the harness forgets its
  // owner at both ends and counts the transitions still open. Nothing while it is not active.
  virtual void beginOwnerTransition() {}
  virtual void finishOwnerTransitionLocked() {}
};

// Product analytics.
class engineProductAnalytics {
 public:
  virtual ~engineProductAnalytics() = default;
  virtual void RecordStarterPromotion(const std::string& kind) = 0;
  virtual void RecordFirstVoiceDetected() = 0;
  virtual void RecordFirstCommandResolved() = 0;
  virtual void Track(const std::string& event, const nlohmann::json& properties) = 0;
  // "purged", "disabled" or "expired_without_hit"; others are ignored.
  virtual void RecordStarterCacheLifecycle(const std::string& lifecycle) { static_cast<void>(lifecycle); }
  // The speech language the engine now recognises (a catalogue code).
  virtual void setSelectedSpeechLocale(const std::string&) {}
};

// Install attribution: one milestone name.
using engineAcquisitionRecorder = std::function<void(const std::string& milestone)>;

}  // namespace ombrel::app
