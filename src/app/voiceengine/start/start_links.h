// What the engine start asks of the service's other parts, one face per part holding only the
// steps a start, a stop or the runtime reset runs. The start holds these faces, never the parts
// themselves, so it depends on no part's class; the service links them once every part is
// built. `...Locked` steps run under the service's mu.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/commands/cache_authority.h"
#include "app/profiles/profile.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/cache/variant_refresher.h"

namespace ombrel::gateway {
class HTTPClient;
}
namespace ombrel::resolver {
class CacheStore;
class PolicySnapshotStore;
class scopedCacheFiles;
}  // namespace ombrel::resolver

namespace ombrel::app {

// The event funnel (events/service_events.h).
class StartEvents {
 public:
  virtual void emitEvent(const std::string& name, const nlohmann::json& payload) = 0;
  virtual void wirePipelineTelemetryLocked(engine::Pipeline& p) = 0;

 protected:
  ~StartEvents() = default;
};

// The gateway client and its streaming monitor (gateway/service_gateway.h).
class StartGateway {
 public:
  virtual base::Result<std::shared_ptr<gateway::Client>> ensureGatewayClient() = 0;
  virtual void setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL) = 0;
  virtual std::shared_ptr<gateway::Client> currentGatewayClient() = 0;
  virtual void startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client) = 0;
  virtual void cancelStreamingMonitorLocked() = 0;

 protected:
  ~StartGateway() = default;
};

// The profile runtime (profile/service_profiles.h): the start applies the active profile, the
// stop and the reset take it off again.
class StartProfiles {
 public:
  virtual const std::shared_ptr<resolver::PolicySnapshotStore>& policySnapshots() const = 0;
  virtual void setPolicySnapshotStore(std::shared_ptr<resolver::PolicySnapshotStore> store) = 0;
  virtual std::string getProfileVoiceID(const std::string& profileID) = 0;
  virtual void loadResolverProfileWithAuthorityLocked(const std::optional<Profile>& profile,
                                                      const std::optional<engine::BindingDefMap>& executableBindingDefs,
                                                      const std::optional<cacheOperationAuthority>& authority) = 0;
  virtual base::Error applyProfileToPipelineLocked(const std::optional<Profile>& profile) = 0;
  virtual std::map<int64_t, base::Error> applyVJoyProfileHardwareLocked(const std::optional<Profile>& profile) = 0;
  virtual void applyPTTProfileLocked(const Profile& profile) = 0;
  virtual void clearPTTProfileLocked() = 0;
  virtual void applySniperProfileLocked(const std::optional<Profile>& profile) = 0;
  virtual void queueResolvePolicyRefreshLocked(const std::optional<Profile>& profile) = 0;
  virtual void cancelResolvePolicyRefreshLocked() = 0;
  virtual void startWatchersForProfileLocked(const std::string& profileID) = 0;
  virtual void stopWatchersForProfileLocked(const std::string& profileID) = 0;

 protected:
  ~StartProfiles() = default;
};

// The speech side (speech/service_speech.h): the speech-variant refresher's fetch and synthesis.
class StartSpeech {
 public:
  virtual void setGeneratedCacheStore(std::shared_ptr<resolver::CacheStore> store) = 0;
  virtual base::Result<tts::VariantRefreshResult> fetchBackgroundTTSVariants(
      const base::Context& ctx, std::shared_ptr<gateway::Client> client, const std::string& phrase,
      const std::string& voiceID, const std::string& personalityID, const std::string& locale) = 0;
  virtual base::Result<std::shared_ptr<engine::TTSEngine>> getPreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID) = 0;
  virtual std::string currentVoiceSettingsSignature(const std::string& voiceID) = 0;

 protected:
  ~StartSpeech() = default;
};

// The command tooling (tooling/command_tooling.h): the sealed cache files a start opens.
class StartTooling {
 public:
  virtual std::shared_ptr<resolver::scopedCacheFiles> newScopedCacheFiles() = 0;

 protected:
  ~StartTooling() = default;
};

// The special modes (modes/service_modes.h): what the runtime reset ends.
class StartModes {
 public:
  virtual void forgetOnboardingAutoStartLocked() = 0;

 protected:
  ~StartModes() = default;
};

struct StartLinks {
  StartEvents& events;
  StartGateway& gateway;
  StartProfiles& profiles;
  StartSpeech& speech;
  StartTooling& tooling;
  StartModes& modes;
};

}  // namespace ombrel::app
