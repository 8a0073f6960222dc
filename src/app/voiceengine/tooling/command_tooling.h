// The command tooling of the voice engine service, an object of its own: the dry run resolves
// a typed phrase locally without acting; the one-time gateway command test resolves a spoken
// one through the gateway as a dry run and checks the answer against the bindings it sent;
// the guided first command picks what to try first. Each answers with plain values and never
// fails. The service's UI operations (DryRunCommand, GetGuidedCommand, ArmGuidedCommand)
// run on these steps.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/cache_authority.h"
#include "app/commands/command_account.h"
#include "app/profiles/profile.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_links.h"
#include "app/voiceengine/tooling/gateway_command_test.h"
#include "app/voiceengine/tooling/guided_command.h"
#include "base/crypto/sha256.h"
#include "engine/pipeline/pipeline.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"

namespace ombrel::resolver {
class scopedCacheFiles;
}

namespace ombrel::app {

class EngineStart;
class ServiceEvents;
class ServiceGateway;
class ServiceProfiles;
class ServiceSpeech;

// Only the profile's manual commands, exact and forgiving, answer the phrase; the error is the
// resolver's own on closing.
std::pair<engine::ResolveResult, base::Error> resolveManualOnlyForProfile(const std::string& phrase,
                                                                          const Profile& profile);

class CommandTooling : public StartTooling {  // start/start_links.h
 public:
  CommandTooling(ServiceShared& shared, EngineStart& engineStart, ServiceEvents& events, ServiceGateway& gateway,
                 ServiceProfiles& profiles, ServiceSpeech& speech)
      : shared_(shared),
        engineStart_(engineStart),
        events_(events),
        gateway_(gateway),
        profiles_(profiles),
        speech_(speech) {}
  CommandTooling(const CommandTooling&) = delete;
  CommandTooling& operator=(const CommandTooling&) = delete;

  // --- Command dry run (dry_run.cpp) ---
  // The service's DryRunCommand: {"matched", "action", ...}, with "error" when nothing could
  // answer. Takes mu itself.
  nlohmann::json dryRunCommand(const std::string& phrase, const std::string& profileID);
  // The sealed per-owner cache files in the configuration folder, as the engine start makes them.
  std::shared_ptr<resolver::scopedCacheFiles> newScopedCacheFiles() override;

  // --- One-time gateway command test (gateway_command_test_run.cpp) ---
  // Exactly one of the two is set: the preparation, or the map saying why there is none.
  std::pair<std::optional<gatewayTestPreparation>, std::optional<gatewayTestResult>> prepareGatewayTestCommand(
      const std::string& transcript, const std::string& profileID);
  bool gatewayTestPreparationAuthorityStillCurrent(const std::optional<gatewayTestPreparation>& preparation);
  gatewayTestResult executeGatewayTestCommand(const std::optional<gatewayTestPreparation>& preparation);

  // --- Guided first command (guided_command.cpp) ---
  GuidedCommand getGuidedCommandLocked(const std::string& profileID, const std::shared_ptr<engine::Pipeline>& running);

 private:
  // (authority, manual only): manual only, with an empty authority, unless a signed-in
  // account can be captured.
  std::pair<cacheOperationAuthority, bool> dryRunManualOnlyAuthority();
  // The first stored profile with this ID (or, for an empty ID, marked active) that the viewer
  // may read.
  std::optional<Profile> findProfileByIDOrActiveForViewer(const std::string& profileID,
                                                          const CommandViewerScope& viewer);
  // The stored policy a default recogniser would use for the profile, fresh now; else none.
  std::optional<resolver::PolicySnapshotCacheEntry> cachedDryRunPolicy(const Profile& profile,
                                                                      const std::string& accountID,
                                                                      const std::string& profileID);
  bool gatewayTestProfileAuthorityStillCurrent(const std::string& profileID, const base::Sha256Digest& pinned);
  std::string profileTTSProviderForSnapshot(const std::optional<Profile>& profile);
  // The profile's digest as the test pins it, with the bindings it would send.
  base::Result<std::pair<base::Sha256Digest, engine::BindingCatalogue>> gatewayTestProfileAuthority(
      const Profile& profile);

  ServiceShared& shared_;
  EngineStart& engineStart_;
  ServiceEvents& events_;
  ServiceGateway& gateway_;
  ServiceProfiles& profiles_;
  ServiceSpeech& speech_;
  // Each of the gateway command test's two resolve attempts is limited to this.
  std::chrono::nanoseconds gatewayTestAttemptLimit_ = std::chrono::seconds(15);
  // How often the running test checks that its account is still signed in.
  std::chrono::nanoseconds gatewayTestAccountPoll_ = std::chrono::milliseconds(25);
};

}  // namespace ombrel::app
