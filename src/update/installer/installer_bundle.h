// The installer and its detached signature as one stream. The elevation prompt passes on only
// the three standard descriptors (it closes every other one as it starts its program), so an
// installer started through the prompt's named program gets both on standard input: a header
// line "ombrel-installer-bundle 1 <signature size>\n", the signature, then the installer's
// bytes to the end. The named program runs as root for whichever user asked, and starts what it
// read only once the maker's signature and the installer role are proved on its own sealed copy.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

// A sealed in-memory bundle of the image and its signature, read from their start, positioned
// at its own start.
base::Result<platform::UniqueFd> makeInstallerBundle(int image_fd, int signature_fd);

struct VerifiedInstaller {
  platform::UniqueFd image;      // sealed copy of the installer's bytes
  platform::UniqueFd signature;  // sealed copy of its signature, read from its start
  std::string version;           // the signed product version
};
// Reads a bundle from in (from where it stands: a pipe works too) into sealed copies and
// proves them a signed Ombrel Installer under policy.
base::Result<VerifiedInstaller> readVerifiedInstallerBundle(int in, const ReleaseSignaturePolicy& policy);

}  // namespace ombrel::update
