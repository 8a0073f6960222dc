// The one installation the updater works on: where it is registered, the canonical paths a
// registered path must equal, the machine journal and per-user completion marker paths, and the
// identity of folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/registry/registry.h"

namespace ombrel::update {

// The registration key in the machine hive, with the values "AppPath" and "UpdaterPath".
inline constexpr std::string_view kRegistrationKey = "SOFTWARE\\Halvorn Ltd\\Ombrel";
inline constexpr std::string_view kJournalFileName = "update-transaction.json";
inline constexpr std::string_view kCompletionMarkerName = "update-complete.json";
// The folder of the prefix that the program owns: the application, its updater and their
// signatures, and nothing else. An update moves this folder alone; bin holds only links to it.
inline constexpr std::string_view kApplicationFolder = "libexec/ombrel";

// The roots that stand in for the known folders. Fixed when the updater is built (the install
// prefix, the machine state root) or the user's own (the configuration folder); tests set
// their own.
struct InstallLocations {
  std::filesystem::path prefix;      // the installed tree (in place of Program Files)
  std::filesystem::path state_root;  // machine-wide updater state (in place of ProgramData)
  std::filesystem::path config_dir;  // the user's configuration folder
};

InstallLocations DefaultInstallLocations();

// The elevation prompt by its absolute path, never looked up on PATH (which any program of the
// user can put a folder in front of). Fixed when the updater is built; only a test build names
// a stand-in.
std::string_view ElevationProgram();

// The name the elevation prompt is given for the verified installer when the program installed
// it: a link to the sealed copy's descriptor that the prompt runs, outside the program folder so
// that an update keeps it, and the path the polkit action installed with the program names (the
// prompt then says that Ombrel's installer asks, not which descriptor).
std::filesystem::path ElevatedInstallerLink(const InstallLocations& at);

struct RegisteredInstallPaths {
  std::string app;
  std::string updater;
};

// Both values trimmed; a missing key or value reads as an empty path.
base::Result<RegisteredInstallPaths> registeredInstallPathsAt(platform::Registry& registry,
                                                              std::string_view key_path);

std::filesystem::path ApplicationFolder(const InstallLocations& at);
std::string canonicalApplicationPath(const InstallLocations& at);
std::string canonicalUpdaterPath(const InstallLocations& at);
std::string TransactionJournalPath(const InstallLocations& at);
std::string CompletionMarkerPath(const InstallLocations& at);

// The registered application path, cleaned, when the registration is complete and valid.
base::Result<std::string> locateInstalledAppPath(platform::Registry& registry,
                                                 const InstallLocations& at);

base::Error validateRegisteredApplicationPath(std::string_view path, const InstallLocations& at);
base::Error validateRegisteredUpdaterPath(std::string_view path, const InstallLocations& at);
base::Error validatePrivilegedJournalPath(std::string_view path, const InstallLocations& at);
base::Error validateCompletionMarkerPath(std::string_view path, const InstallLocations& at);
// validateCompletionMarkerPath, then the marker's folder made when missing and checked to be a
// plain folder.
base::Error ensureCompletionMarkerPath(std::string_view path, const InstallLocations& at);

// No element of path or its ancestors is a symbolic link ("updater path contains a reparse
// point: %s"); elements that do not exist yet pass.
base::Error rejectReparsePathComponents(const std::filesystem::path& path);

struct DirectoryIdentity {
  std::string wide;    // device as 16 hex digits ":" the 16-byte file id as 32
  std::string narrow;  // low 32 bits of the device as 8 hex digits ":" the file index as 16
};

// The identity of a folder, never through a link.
base::Result<DirectoryIdentity> directoryIdentities(const std::filesystem::path& path);

struct IdentityMatch {
  std::string current;  // the wide form
  bool matches = false;
};
base::Result<IdentityMatch> directoryIdentityMatches(const std::filesystem::path& path,
                                                     std::string_view stored);

}  // namespace ombrel::update
