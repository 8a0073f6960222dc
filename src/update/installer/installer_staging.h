// The elevated worker's own copy of the installer it is asked to run. The request names a file
// in a folder the user can write, so the bytes are copied once, hashed in the same pass, into
// a fresh root-only staging folder, and every check (checksum, signature, installer role,
// version) runs on that copy: the bytes that passed are the bytes that run.
#pragma once

#include <functional>
#include <string_view>

#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

// The staged copy's name inside "Staging/transaction-<32 hex>/"; our own artefacts bring their
// detached signature beside it.
inline constexpr std::string_view kStagedInstallerName = "ombrel-installer";

struct StagedInstaller {
  std::function<void()> cleanup;  // removes the staging folder with everything in it
  ApplyRequest request;           // the input with InstallerPath naming the staged copy
};

// On failure the staging folder, if one was made, is gone already.
base::Result<StagedInstaller> stageVerifiedInstaller(
    const ApplyRequest& request, const InstallLocations& at,
    const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy(),
    base::RandomSource& random = base::SystemRandom());

}  // namespace ombrel::update
