// What an elevated worker accepts from the command line an unelevated coordinator wrote: only
// the registered installation, and only files the updater made in its own work folders.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {

inline constexpr std::string_view kHelperDirPrefix = "ombrel-updater-helper-";
inline constexpr std::string_view kDownloadDirPrefix = "ombrel-updater-download-";
inline constexpr std::string_view kHelperResultPrefix = "elevated-result-";

// True for a file directly in a folder that lies directly in root and whose name begins with
// prefix (compared exactly; the path elements are compared as the rules compare names).
bool isDirectOwnedWorkFile(std::string_view path, std::string_view root, std::string_view prefix,
                           const PathRules& rules = HostPathRules());

// The application and updater paths a recovery journal names.
struct JournalInstallPaths {
  std::string app;
  std::string updater;
};

// The work root: the folder that holds the worker's helper folder.
base::Result<std::string> validateWorkerCommon(std::string_view worker_path,
                                               std::string_view registered_app_path, bool recovery,
                                               const UpdaterCommand& command,
                                               const InstallLocations& at);
base::Error validateInstallWorkerCommand(std::string_view worker_path,
                                         std::string_view registered_app_path,
                                         const UpdaterCommand& command, const InstallLocations& at);
base::Error validateRecoveryWorkerCommandAgainstJournal(std::string_view worker_path,
                                                        std::string_view live_app_path,
                                                        std::string_view live_updater_path,
                                                        const UpdaterCommand& command,
                                                        const JournalInstallPaths& journal,
                                                        const InstallLocations& at);
base::Error validateCompleteRegisteredInstallPaths(std::string_view app_path,
                                                   std::string_view updater_path);

}  // namespace ombrel::update
