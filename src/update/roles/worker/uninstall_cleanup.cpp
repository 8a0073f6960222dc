#include "update/roles/worker/uninstall_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include "base/text/ascii.h"
#include "platform/unique_fd.h"
#include "update/durable/durable_files.h"
#include "update/durable/operation_lock.h"
#include "update/transaction/platform_snapshot.h"
#include "update/durable/state_dirs.h"
#include "update/transaction/transaction_journal.h"
#include "update/durable/work_dirs.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

bool TemporarySuffix(std::string_view s) {
  if (s.size() >= 1 && s.size() <= 10 &&
      std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return s.size() == 32 && base::IsHex(s);
}

// The part between prefix and suffix, when both are there without overlapping.
std::optional<std::string_view> Between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The updater's file name split into stem and extension ("OmbrelUpdater", ".exe"; "ombrel-updater", "").
Error Errno(std::string_view what, const std::string& path) {
  return Error::Format("{} {}: {}", what, path, std::strerror(errno));
}

std::string FolderOf(const std::string& path) { return PathDir(path); }

// The folder that holds the application's folder, where whole-folder backups and residues lie.
// The application's folder is the one that holds the application ("<prefix>/libexec/ombrel");
// the transaction puts its backup beside it.
std::string AppFoldersParent(const std::string& app_path) { return PathDir(PathDir(app_path)); }

std::string Child(const std::string& dir, std::string_view name) {
  return (dir.ends_with('/') ? dir : dir + "/") + std::string(name);
}

// The lower-cased, cleaned folder, for visiting each shortcut folder once.
std::string FolderKey(const std::string& path) {
  return base::ToLowerASCII(CleanPath(FolderOf(path)));
}

// A plain directory removed with everything in it, entered by descriptor and never through a
// link; the folder opened must be the one that was checked.
Error RemoveCheckedTree(const std::string& path, const struct stat& checked) {
  const std::string parent = PathDir(path), name = PathBase(path);
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd) return Errno("open", parent);
  UniqueFd dir(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Errno("open", path);
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return Errno("inspect", path);
  if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
    return Error::Format("owned cleanup path changed while it was checked: {}", path);
  }
  TRY_WRAP(emptyFolderNoFollow(dir.get()), "remove " + path);
  if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Errno("remove", path);
  return Error();
}

Error RemoveIfEmpty(const std::string& path) {
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
    return Errno("remove", path);
  }
  return Error();
}

std::string StagingRoot(const std::string& journal_path) { return Child(PathDir(FolderOf(journal_path)), "Staging"); }

bool JournalTemporary(std::string_view n) { return validOwnedTemporaryName(n, kJournalTempPrefix, ""); }
bool UpdateCopyTemporary(std::string_view n) { return validRandomOwnedName(n, kUpdateCopyPrefix, ".tmp", 16); }
bool StagingFolder(std::string_view n) { return validRandomOwnedName(n, kStagingFolderPrefix, "", 16); }
bool ApplicationBackup(std::string_view n) { return validRandomOwnedName(n, kApplicationBackupPrefix, "", 12); }

Error RemoveChildren(const std::string& folder, std::initializer_list<OwnedNameRule> rules, bool directories) {
  return removeOwnedChildren(
      folder,
      [&](std::string_view n) { return std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r(n); }); },
      directories);
}

}  // namespace

bool validRandomOwnedName(std::string_view name, std::string_view prefix, std::string_view suffix, size_t n) {
  const auto mid = Between(name, prefix, suffix);
  return mid && mid->size() == 2 * n && base::IsHex(*mid);
}

bool validOwnedTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  const auto mid = Between(name, prefix, suffix);
  return mid && TemporarySuffix(*mid);
}

bool validUpdaterBackupName(std::string_view name) {
  return validRandomOwnedName(name, kUpdaterBackupPrefix, kUpdaterBackupExt, 12);
}

bool validUpdaterBackupTemporaryName(std::string_view name) {
  const std::string marker = std::string(kUpdaterBackupExt) + std::string(kTempSuffix);
  // The last occurrence of "<ext>.tmp-", found without regard to letter case.
  const std::string lower = base::ToLowerASCII(name);
  const auto at = lower.rfind(marker);
  if (at == std::string::npos) return false;
  const std::string_view backup = name.substr(0, at + kUpdaterBackupExt.size());
  const std::string_view rest = name.substr(at + kUpdaterBackupExt.size());
  return validUpdaterBackupName(backup) && validOwnedTemporaryName(rest, kTempSuffix, "");
}

bool validTransactionResidueName(std::string_view name) {
  for (std::string_view prefix : {kResiduePrefix, kDurableResiduePrefix}) {
    if (validRandomOwnedName(name, prefix, "", 12) || validRandomOwnedName(name, prefix, "", 16)) return true;
  }
  return false;
}

Error removeOwnedChildren(const std::string& folder, const OwnedNameRule& rule, bool directories) {
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
      if (errno == ENOENT) return Error();
      return Errno("list", folder);
    }
    while (dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != ".." && rule(n)) names.emplace_back(n);
    }
    ::closedir(d);
  }
  TRY(rejectReparsePathComponents(folder));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = Child(folder, name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Errno("inspect", path);
    }
    if (directories) {
      if (!S_ISDIR(st.st_mode)) return Error::Format("owned cleanup path is not a plain directory: {}", path);
      TRY(directoryIdentities(path));
      TRY(RemoveCheckedTree(path, st));
    } else {
      if (!S_ISREG(st.st_mode)) return Error::Format("owned cleanup path is not a regular file: {}", path);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Errno("remove", path);
    }
  }
  return Error();
}

Error removeOwnedTreeIfPresent(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return Errno("inspect", path);
  }
  if (!S_ISDIR(st.st_mode)) return Error::New("owned cleanup tree is not a plain directory");
  TRY(directoryIdentities(path));
  return RemoveCheckedTree(path, st);
}

Error cleanupStaleInstallerStaging(const InstallLocations& at) {
  const std::string journal = TransactionJournalPath(at);
  TRY(removeOwnedTreeIfPresent(Child(FolderOf(journal), kLegacyStagingName)));
  return removeOwnedChildren(StagingRoot(journal), StagingFolder, true);
}

Error cleanupOwnedTransactionResidue(const std::string& journal_path, const std::string& app_path,
                                     const std::string& updater_path, const std::vector<std::string>& shortcut_paths) {
  const OwnedNameRule backup_temp = [](std::string_view n) { return validUpdaterBackupTemporaryName(n); };
  const OwnedNameRule updater_temp = [](std::string_view n) {
    return validOwnedTemporaryName(n, std::string(HostPathRules().updater_name) + std::string(kTempSuffix), "");
  };
  const OwnedNameRule shortcut_temp = [](std::string_view n) {
    return validOwnedTemporaryName(n, kShortcutTempPrefix, ".tmp");
  };
  TRY_WRAP(RemoveChildren(FolderOf(journal_path),
                          {JournalTemporary, UpdateCopyTemporary, backup_temp, validTransactionResidueName}, false),
           "clean machine transaction state");
  TRY_WRAP(RemoveChildren(AppFoldersParent(app_path), {validTransactionResidueName}, true),
           "clean application transaction residue");
  TRY_WRAP(RemoveChildren(FolderOf(updater_path), {updater_temp, UpdateCopyTemporary, validTransactionResidueName},
                          false),
           "clean updater transaction residue");
  std::set<std::string> seen;
  for (const std::string& shortcut : shortcut_paths) {
    if (!seen.insert(FolderKey(shortcut)).second) continue;
    TRY_WRAP(RemoveChildren(FolderOf(shortcut), {shortcut_temp, validTransactionResidueName}, false),
             "clean shortcut transaction residue");
  }
  return Error();
}

Error refuseAnyTransactionJournal(const std::string& journal_path, const std::string&, const std::string&) {
  struct stat st{};
  if (::lstat(journal_path.c_str(), &st) != 0 && errno == ENOENT) return Error();
  return Error::New("transaction journal cannot be read by this build");
}

Error cleanupUninstallUpdaterState(const InstallLocations& at, const std::string& journal_path,
                                   const std::string& app_path, const std::string& updater_path,
                                   const JournalCleanup& journal) {
  TRY_WRAP(journal(journal_path, app_path, updater_path),
           "refuse uninstall cleanup with an invalid transaction journal");
  const std::string state = FolderOf(journal_path);
  TRY_WRAP(removeOwnedChildren(AppFoldersParent(app_path), ApplicationBackup, true), "remove orphaned application backups");
  TRY_WRAP(removeOwnedChildren(state, [](std::string_view n) { return validUpdaterBackupName(n); }, false),
           "remove orphaned updater backups");
  TRY_WRAP(removeOwnedTreeIfPresent(Child(state, kLegacyStagingName)), "remove legacy installer staging");
  const std::string staging = StagingRoot(journal_path);
  TRY_WRAP(removeOwnedChildren(staging, StagingFolder, true), "remove installer staging");
  const auto shortcuts = TRY(platformShortcutPaths(at));
  std::vector<std::string> shortcut_paths;
  for (const auto& s : shortcuts) shortcut_paths.push_back(s.path.string());
  TRY_WRAP(cleanupOwnedTransactionResidue(journal_path, app_path, updater_path, shortcut_paths),
           "remove transaction temporary residue");
  // Emptied folders go; the folder above the updater's own stays.
  (void)RemoveIfEmpty(staging);
  (void)RemoveIfEmpty(state);
  (void)RemoveIfEmpty(PathDir(state));
  return Error();
}

int runUninstallCleanupWorker(const std::string& self_path, std::ostream* err, const UninstallCleanupDeps& deps) {
  auto run = [&]() -> Error {
    if (!deps.elevated) return Error::New("uninstall cleanup requires elevation");
    TRY_WRAP(deps.trust->VerifySignature(self_path), "reject untrusted uninstall cleanup worker");
    TRY(deps.trust->VerifyUpdaterIdentity(self_path));
    TRY_WRAP(ensureMachineUpdaterStateDirectory(deps.locations), "validate protected updater state");
    const RegisteredInstallPaths paths =
        TRY_WRAP(registeredInstallPathsAt(*deps.registry, kRegistrationKey), "read registered Ombrel installation");
    TRY(validateRegisteredApplicationPath(paths.app, deps.locations));
    TRY(validateRegisteredUpdaterPath(paths.updater, deps.locations));
    if (paths.updater.empty() || !samePath(paths.updater, self_path)) {
      return Error::New("uninstall cleanup must run from the registered updater");
    }
    const std::string journal = TransactionJournalPath(deps.locations);
    auto coordinator = acquireUpdateOperationLockWait(deps.locations, paths.app, "coordinator", {});
    if (!coordinator) return base::Wrap(coordinator.error(), "acquire uninstall coordinator lock");
    auto transaction = acquireUpdateOperationLockWait(deps.locations, paths.app, "transaction", {});
    if (!transaction) {
      (void)(*coordinator)->Release();
      return base::Wrap(transaction.error(), "acquire uninstall transaction lock");
    }
    Error result = cleanupUninstallUpdaterState(deps.locations, journal, paths.app, paths.updater, deps.journal);
    (void)(*transaction)->Release();
    (void)(*coordinator)->Release();
    return result;
  };
  const Error failed = run();
  if (!failed) return 0;
  if (err != nullptr) *err << "Ombrel Updater failed: " << failed.Message() << "\n";
  return 1;
}

}  // namespace ombrel::update
