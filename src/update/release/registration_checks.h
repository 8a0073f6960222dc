// What the installer left behind, checked against what the transaction asked for: the signed
// application and updater of the requested version, the registration and uninstall values, the
// "ombrel:" scheme's command and the desktop entries. An installation outside the canonical
// location needs only its files to be regular files.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/durable/locations.h"

namespace ombrel::update {

// The checks of signed release files, which release verification provides.
class InstalledArtifactChecks {
 public:
  virtual ~InstalledArtifactChecks() = default;
  // The application file carries the maker's signature with the application role and its
  // signed version equals version.
  virtual base::Error validateInstalledRelease(std::string_view path, std::string_view version) = 0;
  virtual base::Error verifyReleaseArtifactSignature(std::string_view path) = 0;
  // The updater, run, reports the version its signed file carries.
  virtual base::Error validateUpdaterExecutableIdentity(std::string_view path) = 0;
  virtual base::Result<std::string> updaterFileVersion(std::string_view path) = 0;
};

struct InstalledTransaction {
  std::string app_path;
  std::string updater_path;  // empty: the transaction installs no updater
  std::string version;
};

// The file exists and is a regular file.
base::Error validateInstalledApplication(std::string_view path);

bool isExpectedProtocolCommand(std::string_view command, std::string_view app_path);

base::Error validateInstalledTransactionRelease(std::string_view app_path, std::string_view version,
                                                const InstallLocations& at,
                                                InstalledArtifactChecks& checks);
base::Error validateInstalledTransactionUpdater(const InstalledTransaction& journal,
                                                const InstallLocations& at,
                                                InstalledArtifactChecks& checks);
base::Error validateInstalledTransactionPlatformState(const InstalledTransaction& journal,
                                                      const InstallLocations& at,
                                                      platform::Registry& registry);

}  // namespace ombrel::update
