// A machine for install transactions in a temporary folder: an installation outside the
// managed location (so only its files are checked), its updater in the application folder as
// on this system, a staged installer and a fake installer run that writes a new release.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto/sha256.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/transaction/durability_barrier.h"
#include "update/durable/locations.h"
#include "update/durable/machine_registry.h"
#include "update/refuse_all_checks.h"
#include "update/transaction/transaction_engine.h"

namespace ombrel::update::testing_support {

namespace fs = std::filesystem;

inline void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFile(p, bytes);
}

// Every entry under dir (names, kinds, bytes), in one text, or "absent".
inline std::string TreeDigest(const fs::path& dir) {
  if (!fs::exists(fs::symlink_status(dir))) return "absent";
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      lines.push_back("L " + rel);
    } else if (e.is_directory()) {
      lines.push_back("D " + rel);
    } else {
      lines.push_back("F " + rel + " " + base::Sha256Hex(testing::ReadFile(e.path())));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct TransactionBench {
  testing::TempDir tmp;
  InstallLocations at;
  platform::FileRegistry registry;
  TransactionMachine machine;
  std::string app_dir, app, updater, journal, installer;

  TransactionBench()
      : at{tmp / "prefix", tmp / "state", tmp / "config"}, registry(machineRegistryRoot(at)) {
    fs::permissions(tmp.path(), fs::perms(0755));
    machine = {at, &registry, &RefuseAllInstalledArtifactChecks()};
    app_dir = (tmp / "apps" / "Ombrel").string();
    app = app_dir + "/ombrel";
    updater = app_dir + "/ombrel-updater";
    journal = TransactionJournalPath(at);
    fs::create_directories(fs::path(journal).parent_path());
    installer = (tmp / "download" / "ombrel-installer").string();
    Put(installer, "the installer");
  }

  void OldRelease() const {
    Put(app, "old application");
    Put(updater, "old updater");
    Put(fs::path(app_dir) / "lib" / "libspeech.so", "old runtime");
  }

  ApplyRequest Request(bool with_updater = true) const {
    ApplyRequest r;
    r.InstallerPath = installer;
    r.AppPath = app;
    if (with_updater) r.UpdaterPath = updater;
    r.MarkerPath = (tmp / "config" / "update-complete.json").string();
    r.Version = "1.2.3";
    r.Checksum = base::Sha256Hex("the installer");
    return r;
  }

  // The new release written as the installer would; fails afterwards when asked to.
  InstallerRunner Installer(std::string fail = "") const {
    return [this, fail](const base::Context&, const std::string&) -> base::Error {
      Put(app, "new application");
      Put(updater, "new updater");
      Put(fs::path(app_dir) / "lib" / "libspeech.so", "new runtime");
      Put(fs::path(app_dir) / "share" / "icon.png", "new icon");
      if (!fail.empty()) return base::Error::New(fail);
      return base::Error();
    };
  }

  InstallTransactionInputs Inputs(InstallerRunner runner, bool keep_receipt = true) const {
    InstallTransactionInputs in;
    in.journal_path = journal;
    in.runner = std::move(runner);
    in.writer = WriteTransactionJournal;
    in.keep_receipt = keep_receipt;
    in.request = Request();
    in.durability = [this](const TransactionJournal& j) {
      return makeInstalledTransactionStateDurable(j, at);
    };
    return in;
  }

  base::Error Install(InstallerRunner runner, bool keep_receipt = true) const {
    return runInstallTransactionWithIDAndDurability(Inputs(std::move(runner), keep_receipt), machine);
  }

  std::optional<TransactionJournal> Journal() const {
    auto j = ReadTransactionJournal(journal, at);
    if (!j) ADD_FAILURE() << j.error().Message();
    return j ? *j : std::nullopt;
  }

  // Names in the application's parent and the state folder that a transaction left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& dir : {fs::path(app_dir).parent_path(), fs::path(journal).parent_path()}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find("update-backup-") != std::string::npos ||
            name.find("update-remove-") != std::string::npos || name.find(".tmp-") != std::string::npos) {
          out.push_back(name);
        }
      }
    }
    return out;
  }
};

}  // namespace ombrel::update::testing_support
