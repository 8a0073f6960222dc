// The console updater: the updater started without a mode, from a terminal. It either
// resolves an interrupted update transaction (elevated recovery, then the application started
// again) or offers the latest release (also the same or an older one: it is the repair path),
// downloads its installer with a progress line, and starts the verified installer elevated.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "update/release/release_checker.h"
#include "update/roles/standalone.h"
#include "update/transaction/transaction_journal.h"

namespace ombrel::update {

// "current", "update" or "rollback".
using ReleaseRelation = std::string;

base::Result<ReleaseRelation> compareReleaseVersions(std::string_view installed, std::string_view release);

class UpdaterUI {
 public:
  virtual ~UpdaterUI() = default;
  virtual base::Result<bool> ConfirmRelease(std::string_view installed, const UpdateInfo& release,
                                            const ReleaseRelation& relation) = 0;
  virtual void ReportProgress(const DownloadProgress& progress) = 0;
  virtual void ReportInstallerLaunch() = 0;
};

class consoleUpdaterUI final : public UpdaterUI {
 public:
  consoleUpdaterUI(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  base::Result<bool> ConfirmRelease(std::string_view installed, const UpdateInfo& release,
                                    const ReleaseRelation& relation) override;
  void ReportProgress(const DownloadProgress& progress) override;
  void ReportInstallerLaunch() override;
  base::Result<bool> ConfirmRecovery(const TransactionJournal& journal);

 private:
  base::Result<std::string> ReadAnswer();
  std::istream& in_;
  std::ostream& out_;
  std::mutex mu_;
  int lastPercent_ = -1;
};

using InstallerLauncher = std::function<base::Error(const std::string& installer, const std::string& version,
                                                    const std::string& checksum, int64_t size)>;

inline constexpr std::string_view kDownloadFolderPrefix = "ombrel-updater-download-";

// parent empty: the system's temporary folder.
base::Error RunInteractiveUpdater(const base::Context& ctx, std::string_view installed, StandaloneReleaseSource* source,
                                  UpdaterUI* ui, const std::filesystem::path& parent, const InstallerLauncher& launcher);

// The recovery the console updater asks for: elevated, then the application started again.
struct ConsoleRecovery {
  std::function<base::Error(const base::Context&, const std::string& app, const std::string& journal)> recover;
  std::function<base::Error(const base::Context&, const std::string& app)> restart;
};

struct ConsoleUpdaterDeps {
  const StandaloneEnv* env = nullptr;
  StandaloneReleaseSource* source = nullptr;  // null: the release checker of the API base URL
  InstallerLauncher launcher;                 // null: the verified installer launch
  ConsoleRecovery recovery;                   // null members: the elevated worker and a restart
};

// 0 or 1; launched is set once the installer has started.
int runInteractiveStandalone(const base::Context& ctx, const std::string& self, bool* launched,
                             std::string_view api_base_url, std::istream& in, std::ostream& out, std::ostream& err,
                             const ConsoleUpdaterDeps& deps);

}  // namespace ombrel::update
