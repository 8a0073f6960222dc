// What a release file says about itself, read strictly and trusted for nothing: the one
// PKCS #7 SignedData of a PE file's certificate table, its single signer's certificate and the
// signed program name (the file's role), and the NSIS first header behind an installer's PE
// image, which tells an installer from an uninstaller. Whether the signature holds is the
// signature policy's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "update/release/der.h"

namespace ombrel::update {

inline constexpr uint32_t kAuthenticodeTableLimit = 16777216;

base::Result<std::string> readAuthenticodeSignedDataFile(int fd);
base::Result<std::string> readAuthenticodeSignedData(const std::string& path);

struct PKCS7SignerIdentity {
  std::string certificate_der;  // the signer's certificate
  std::string program_name;     // empty when the signer carries no description
};
base::Result<PKCS7SignerIdentity> findPKCS7SignerIdentity(std::string_view der);
// The program name of the file's signature; an empty one is an error.
base::Result<std::string> authenticodeSignedDescription(const std::string& path);

base::Result<std::vector<std::string>> parsePKCS7Certificates(std::string_view content);
base::Result<std::string> selectPKCS7SignerCertificate(const std::vector<std::string>& certificates,
                                                       const DerElement& identifier);
base::Result<std::string> parsePKCS7SignedDescriptionAttributes(std::string_view content);
base::Result<std::string> parseSpcSpOpusInfo(std::string_view full);
base::Error rejectNestedAuthenticodeSignatures(std::string_view content);

enum class nsisArtifactRole : uint8_t { kUnknown = 0, kInstaller = 1, kUninstaller = 2 };
std::string_view String(nsisArtifactRole role);
base::Result<nsisArtifactRole> readNSISArtifactRole(const std::string& path);
base::Error requireNSISArtifactRole(const std::string& path, nsisArtifactRole expected);

}  // namespace ombrel::update
