// Our own Linux release artefacts (ombrel, ombrel-updater, ombrel-installer) carry a detached
// CMS signature beside them ("<file>.sig"): over the file's bytes, with the artefact's role,
// version and the version resource's four name strings as signed attributes, by a certificate that the same signer policy as the release
// installers' must accept.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

inline constexpr std::string_view kArtifactSignatureSuffix = ".sig";

struct SignedArtifactIdentity {
  std::string role;     // "Ombrel Application", "Ombrel Updater", "Ombrel Installer"…
  std::string version;  // the release version the artefact was built as (ProductVersion)
  std::string company;            // CompanyName
  std::string product;            // ProductName
  std::string description;        // FileDescription
  std::string original_filename;  // OriginalFilename
};

// Writes "<path>.sig" (a build step; the key is the build's test or release key).
base::Error signReleaseArtifact(const std::string& path, const SignedArtifactIdentity& identity,
                                const std::string& certificate_pem, const std::string& key_pem);

// The signature verified against the policy's trust store (and revocation list), the signer's
// usages checked, then the signed identity returned.
base::Result<SignedArtifactIdentity> verifyReleaseArtifactIdentity(
    const std::string& path, const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

}  // namespace ombrel::update
