// What the voice engine service needs of the services around it, as small interfaces of its
// own: the application's start-up code hands it the real services (or adapters over them);
// tests hand it fakes. Each may be left unset, which skips what depends on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "engine/vision.h"

namespace ombrel::engine {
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

// The fields of a profile the engine service reads outside the engine start.
struct engineProfileSummary {
  std::string ID{};
  std::string Name{};
  std::string ActiveBindingSetID{};
  std::string GameID{};
  std::string Game{};
  std::string PersonalityID{};
  std::string VoiceID{};
};

// The profile service as the engine service sees it.
class engineProfileSource {
 public:
  virtual ~engineProfileSource() = default;
  // The profile with this ID, or the active one for an empty ID; none when there is none.
  virtual std::optional<engineProfileSummary> findProfileByIDOrActive(const std::string& id) = 0;
  // The stored profile whose ID is exactly this one and that the current viewer may read,
  // under the profile service's read lock.
  virtual std::optional<engineProfileSummary> readableProfileByID(const std::string& id) = 0;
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
};

// Product analytics.
class engineProductAnalytics {
 public:
  virtual ~engineProductAnalytics() = default;
  virtual void RecordStarterPromotion(const std::string& kind) = 0;
  virtual void RecordFirstVoiceDetected() = 0;
  virtual void RecordFirstCommandResolved() = 0;
  virtual void Track(const std::string& event, const nlohmann::json& properties) = 0;
  // The speech language the engine now recognises (a catalogue code).
  virtual void setSelectedSpeechLocale(const std::string&) {}
};

// Install attribution: one milestone name.
using engineAcquisitionRecorder = std::function<void(const std::string& milestone)>;

}  // namespace ombrel::app
