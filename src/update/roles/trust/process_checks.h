// Whom the updater trusts: the parent of a process, the launcher of the apply coordinator, the
// coordinator as its elevated worker sees it, and the shared context checks (elevation, user,
// login session, liveness).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/proc/process_identity.h"
#include "platform/registry/registry.h"
#include "update/release/artifact_identity.h"
#include "update/durable/locations.h"

namespace ombrel::update {

// The release checks of a file that is about to be trusted: its signature, its signed role and,
// for an updater, that its version output matches its signed version.
class ReleaseTrust {
 public:
  virtual ~ReleaseTrust() = default;
  virtual base::Error VerifySignature(std::string_view path) = 0;
  // A file read through a sealed copy, with the detached signature read through another.
  virtual base::Error VerifySealedSignature(std::string_view image, std::string_view signature) = 0;
  virtual base::Error VerifyApplicationRole(std::string_view path) = 0;
  virtual base::Error VerifyUpdaterIdentity(std::string_view path) = 0;
};

// The release checks over a signature policy: the signature gate, the application's signed
// role and version resource, and for an updater its file version and its "--version" answer
// (within the probe's limit).
class PolicyReleaseTrust final : public ReleaseTrust {
 public:
  explicit PolicyReleaseTrust(const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy(),
                              std::chrono::milliseconds probe_limit = UpdaterIdentityProbe::kDefaultLimit)
      : policy_(policy), probe_(policy, probe_limit) {}
  base::Error VerifySignature(std::string_view path) override;
  base::Error VerifySealedSignature(std::string_view image, std::string_view signature) override;
  base::Error VerifyApplicationRole(std::string_view path) override;
  base::Error VerifyUpdaterIdentity(std::string_view path) override;

 private:
  ReleaseSignaturePolicy policy_;
  UpdaterIdentityProbe probe_;
};

// The release checks with the build's own settings.
ReleaseTrust& BuildReleaseTrust();

struct ProcessCheckDeps {
  const platform::ProcessInspector* processes = nullptr;
  platform::Registry* registry = nullptr;
  InstallLocations locations;
  ReleaseTrust* trust = nullptr;
  int64_t self_pid = 0;
  // The staging repair updater, which the worker also admits elevated.
  bool staging_repair = false;
  // The user this process acts for, when it is not its real uid (see elevatedWorkerUser).
  std::optional<uid_t> acting_user;
};

base::Result<int64_t> parentProcessID(const platform::ProcessInspector& processes, int64_t pid);

base::Error validateApplyCoordinatorLauncher(int64_t parent_pid, const ProcessCheckDeps& deps);
base::Error validateElevatedWorkerCoordinator(int64_t coordinator_pid, std::string_view worker_path,
                                              const ProcessCheckDeps& deps);

// The user an elevated worker acts for. Elevated by the set-user-id convention it keeps that
// user's real uid. The elevation prompt (pkexec) leaves real and effective uid 0; the user is
// then the one whose process asked for the elevation, its parent, when that parent is the
// coordinator it names. Nothing of the environment (PKEXEC_UID among it) counts: whoever
// starts a process sets its environment.
base::Result<uid_t> elevatedWorkerUser(int64_t coordinator_pid, const ProcessCheckDeps& deps);

base::Error validateUnelevatedProcessContext(int64_t pid, const ProcessCheckDeps& deps);
base::Error validateElevatedPackageContext(const platform::UniqueFd& handle, int64_t pid,
                                           const ProcessCheckDeps& deps);
base::Error validateUnelevatedPackageContext(const platform::UniqueFd& handle, int64_t pid,
                                             const ProcessCheckDeps& deps);
base::Error requireLivePackageProcess(const platform::UniqueFd& handle, std::string_view label);

}  // namespace ombrel::update
