#include "update/roles/trust/worker_checks.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

class WorkerChecksTest : public ::testing::Test {
 protected:
  WorkerChecksTest() : at_{tmp_ / "prefix", tmp_ / "state", tmp_ / "config"} {
    app_ = canonicalApplicationPath(at_);
    updater_ = canonicalUpdaterPath(at_);
    work_ = (tmp_ / "tmp").string();
    worker_ = work_ + "/ombrel-updater-helper-1/ombrel-updater";
    const std::string token(64, 'e');
    cmd_.Mode = std::string(kModeInstallTransaction);
    cmd_.Apply = {work_ + "/ombrel-updater-download-1/setup", app_, "", CompletionMarkerPath(at_),
                  "1.0.0", std::string(64, '0'), 0};
    cmd_.JournalPath = TransactionJournalPath(at_);
    cmd_.SessionToken = token;
    cmd_.SessionPipe = transactionSessionPipeName(token);
    cmd_.CoordinatorPID = 5;
  }
  std::string Install(const UpdaterCommand& c, const std::string& worker) {
    const base::Error e = validateInstallWorkerCommand(worker, app_, c, at_);
    return e ? e.Message() : "ok";
  }
  std::string Recover(const UpdaterCommand& c, std::string_view live_app, std::string_view live_updater,
                      const JournalInstallPaths& journal) {
    const base::Error e =
        validateRecoveryWorkerCommandAgainstJournal(worker_, live_app, live_updater, c, journal, at_);
    return e ? e.Message() : "ok";
  }

  testing::TempDir tmp_;
  InstallLocations at_;
  std::string app_, updater_, work_, worker_;
  UpdaterCommand cmd_;
};

TEST_F(WorkerChecksTest, InstallWorkerTakesOnlyTheRegisteredAppAndOwnedFiles) {
  EXPECT_EQ(Install(cmd_, worker_), "ok");
  auto with = [&](auto change) {
    UpdaterCommand c = cmd_;
    change(c);
    return Install(c, worker_);
  };
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.Apply.AppPath = "/opt/other/bin/ombrel"; }),
            "requested application does not match the registered Ombrel installation");
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.Apply.InstallerPath = work_ + "/setup"; }),
            "installer is not in an updater-owned download directory");
  EXPECT_EQ(with([&](UpdaterCommand& c) {
              c.Apply.InstallerPath = work_ + "/ombrel-updater-download-1/sub/setup";
            }),
            "installer is not in an updater-owned download directory");
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.JournalPath = work_ + "/j.json"; }),
            "transaction journal does not match the canonical machine state path");
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.Apply.MarkerPath = work_ + "/update-complete.json"; }),
            "completion marker does not match the current user's Ombrel state path");
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.SessionPipe += "0"; }),
            "elevated transaction session pipe is invalid");
  EXPECT_EQ(with([&](UpdaterCommand& c) { c.CoordinatorPID = 0; }),
            "transaction coordinator pid must be positive");
  EXPECT_EQ(Install(cmd_, updater_),
            "elevated worker is not running from an updater-owned helper directory");
  EXPECT_EQ(Install(cmd_, "ombrel-updater-helper-1/ombrel-updater"),
            "updater helper path must be absolute");
  EXPECT_EQ(validateInstallWorkerCommand(worker_, "/opt/other/bin/ombrel", cmd_, at_).Message(),
            "validate registered application location: automatic updates require Ombrel installed in "
            "its default folder");
  EXPECT_EQ(validateInstallWorkerCommand(worker_, "relative", cmd_, at_).Message(),
            "validate registered application path: application path must be absolute");
}

TEST_F(WorkerChecksTest, RecoveryWorkerAgainstItsJournal) {
  UpdaterCommand c = cmd_;
  c.Mode = std::string(kModeRecoverTransaction);
  c.ResultPath = work_ + "/ombrel-updater-helper-1/elevated-result-7.JSON";
  const JournalInstallPaths journal{app_, updater_};
  EXPECT_EQ(Recover(c, app_, updater_, journal), "ok");
  // No live registration at all: the journal's paths are taken.
  EXPECT_EQ(Recover(c, "", "", journal), "ok");
  EXPECT_EQ(Recover(c, app_, updater_, {app_, ""}),
            "live updater registration conflicts with the recovery journal");
  EXPECT_EQ(Recover(c, app_ + "x", "", journal),
            "live application registration conflicts with the recovery journal");
  EXPECT_EQ(Recover(c, "", "", {app_, "/elsewhere/ombrel-updater"}),
            "registered updater is outside Ombrel's default folder");
  for (const std::string& result : {work_ + "/ombrel-updater-helper-2/elevated-result-7.json",
                                   work_ + "/ombrel-updater-helper-1/result-7.json",
                                   work_ + "/ombrel-updater-helper-1/elevated-result-7.txt"}) {
    c.ResultPath = result;
    EXPECT_EQ(Recover(c, "", "", journal), "helper result path is not owned by the running updater")
        << result;
  }
  EXPECT_EQ(validateCompleteRegisteredInstallPaths(app_, " ").Message(),
            "installed Ombrel registration is missing or incomplete");
  EXPECT_FALSE(validateCompleteRegisteredInstallPaths(app_, updater_));
}

}  // namespace
}  // namespace ombrel::update
