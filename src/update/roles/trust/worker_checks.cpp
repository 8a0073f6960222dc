#include "update/roles/trust/worker_checks.h"

#include <vector>

#include "base/text/unicode.h"

namespace ombrel::update {
namespace {

using base::Error;

std::vector<std::string> Elements(std::string_view clean, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= clean.size()) {
    size_t j = clean.find(sep, i);
    if (j == std::string_view::npos) j = clean.size();
    out.emplace_back(clean.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool isDirectOwnedWorkFile(std::string_view path, std::string_view root, std::string_view prefix,
                           const PathRules& rules) {
  if (!IsAbsolutePath(path, rules) || !IsAbsolutePath(root, rules)) return false;
  const char sep = rules.windows ? '\\' : '/';
  const std::string p = CleanPath(path, rules);
  const std::string r = CleanPath(root, rules);
  // The relative path from root to path, by whole elements.
  std::vector<std::string> pe = Elements(p, sep);
  std::vector<std::string> re = Elements(r, sep);
  if (!re.empty() && re.back().empty()) re.pop_back();  // a root ends in its separator
  if (pe.size() < re.size()) return false;
  for (size_t i = 0; i < re.size(); ++i) {
    if (!SameName(pe[i], re[i], rules)) return false;
  }
  const std::vector<std::string> rel(pe.begin() + static_cast<std::ptrdiff_t>(re.size()), pe.end());
  if (rel.size() != 2 || rel[0].empty() || rel[1].empty()) return false;
  if (rel[0] == ".." || rel[1] == "..") return false;
  return rel[0].starts_with(prefix);
}

base::Result<std::string> validateWorkerCommon(std::string_view worker_path,
                                               std::string_view registered_app_path, bool recovery,
                                               const UpdaterCommand& command,
                                               const InstallLocations& at) {
  TRY_WRAP(validateAppPath(registered_app_path), "validate registered application path");
  TRY_WRAP(validateRegisteredApplicationPath(registered_app_path, at),
           "validate registered application location");
  if (!samePath(command.Apply.AppPath, registered_app_path)) {
    return base::Failf("requested application does not match the registered Ombrel installation");
  }
  TRY(validateAbsolutePath("updater helper path", worker_path));
  const std::string worker_dir = PathDir(worker_path);
  if (!PathBase(worker_dir).starts_with(kHelperDirPrefix)) {
    return base::Failf("elevated worker is not running from an updater-owned helper directory");
  }
  if (recovery) {
    const std::string name = PathBase(command.ResultPath);
    if (!samePath(PathDir(command.ResultPath), worker_dir) ||
        !name.starts_with(kHelperResultPrefix) ||
        !SameName(PathExt(name), ".json", WindowsPathRules())) {
      return base::Failf("helper result path is not owned by the running updater");
    }
  }
  return PathDir(worker_dir);
}

Error validateInstallWorkerCommand(std::string_view worker_path,
                                   std::string_view registered_app_path,
                                   const UpdaterCommand& command, const InstallLocations& at) {
  const std::string root =
      TRY(validateWorkerCommon(worker_path, registered_app_path, false, command, at));
  if (!isDirectOwnedWorkFile(command.Apply.InstallerPath, root, kDownloadDirPrefix)) {
    return Error::New("installer is not in an updater-owned download directory");
  }
  TRY(validatePrivilegedJournalPath(command.JournalPath, at));
  TRY(validateCompletionMarkerPath(command.Apply.MarkerPath, at));
  TRY(validateTransactionSessionPipeName(command.SessionPipe, command.SessionToken));
  if (command.CoordinatorPID <= 0) return Error::New("transaction coordinator pid must be positive");
  return Error();
}

Error validateRecoveryWorkerCommandAgainstJournal(std::string_view worker_path,
                                                  std::string_view live_app_path,
                                                  std::string_view live_updater_path,
                                                  const UpdaterCommand& command,
                                                  const JournalInstallPaths& journal,
                                                  const InstallLocations& at) {
  TRY(validateWorkerCommon(worker_path, journal.app, true, command, at));
  TRY(validatePrivilegedJournalPath(command.JournalPath, at));
  TRY(validateRegisteredApplicationPath(journal.app, at));
  TRY(validateRegisteredUpdaterPath(journal.updater, at));
  if (!live_app_path.empty() && !samePath(live_app_path, journal.app)) {
    return Error::New("live application registration conflicts with the recovery journal");
  }
  if (!live_updater_path.empty() &&
      (journal.updater.empty() || !samePath(journal.updater, live_updater_path))) {
    return Error::New("live updater registration conflicts with the recovery journal");
  }
  return Error();
}

Error validateCompleteRegisteredInstallPaths(std::string_view app_path,
                                             std::string_view updater_path) {
  if (base::TrimUnicodeSpace(app_path).empty() || base::TrimUnicodeSpace(updater_path).empty()) {
    return Error::New("installed Ombrel registration is missing or incomplete");
  }
  return Error();
}

}  // namespace ombrel::update
