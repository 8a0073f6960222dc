// The one gate before the updater starts, trusts or hands work to a release file: the file's
// Authenticode signature verified with OpenSSL (the PE image digest against the signed
// indirect data, the signature, the chain to the configured trust store and, where a
// revocation list is configured, the leaf's revocation), then the maker's signer policy on the
// verified leaf: code signing, the signing service's public-trust usage and one of the maker's
// identity usages from the build's allow-list.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr std::string_view kCodeSigningEKU = "1.3.6.1.5.5.7.3.3";
inline constexpr std::string_view kPublicTrustEKU = "1.3.6.1.4.1.311.97.1.0";

// The build settings of the signature checks.
struct ReleaseSignaturePolicy {
  std::string requireSignedReleaseArtifacts = "true";
  std::string expectedReleaseSignerIdentityEKUs;
  std::string trust_store;  // PEM file of trusted roots
  std::string crl;          // PEM revocation list(s); empty: revocation is not checked
  bool release_build = true;
  // Where the detached signature of our own artefacts is read; empty: "<file>.sig" beside it.
  // Set when the file is read through a sealed copy that has no name of its own.
  std::string detached_signature;
};
// The build's own settings.
const ReleaseSignaturePolicy& BuildReleaseSignaturePolicy();

// A release build never turns the checks off ("release builds require signed release
// artifacts").
base::Result<bool> signedReleaseArtifactsRequired(const ReleaseSignaturePolicy& policy);
base::Result<std::set<std::string>> parseExpectedReleaseSignerIdentityEKUs(std::string_view text);
base::Error validateObjectIdentifier(std::string_view dotted);

// The verified leaf certificate (DER) of the file's signature.
base::Result<std::string> verifyAuthenticodeSigner(const std::string& path,
                                                   const ReleaseSignaturePolicy& policy);
base::Error validateReleaseSignerCertificate(std::string_view certificate_der,
                                             const std::set<std::string>& allow);
// A file that starts with "MZ" (an unreadable one counts as PE, whose route reports it).
bool isPeFile(const std::string& path);
// PE files by their Authenticode signature, our own artefacts by their detached signature.
base::Error verifyReleaseArtifactSignature(const std::string& path,
                                           const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

}  // namespace ombrel::update
