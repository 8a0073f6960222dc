#include "update/transaction/transaction_engine.h"

#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/durable/operation_lock.h"
#include "update/transaction_fixture.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::Put;
using testing_support::TransactionBench;
using testing_support::TreeDigest;
using namespace std::chrono_literals;

TEST(InstallTransaction, InstallsProvisionallyThenFinalisesAndAcknowledges) {
  TransactionBench m;
  m.OldRelease();
  const std::string old_tree = TreeDigest(m.app_dir);
  ASSERT_FALSE(m.Install(m.Installer()));
  std::optional<TransactionJournal> j = m.Journal();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "installed_pending_health");
  EXPECT_EQ(j->JournalVersion, 2);
  EXPECT_EQ(j->PreviousAppKind, "regular");
  EXPECT_EQ(j->PreviousAppSHA256, base::Sha256Hex("old application"));
  EXPECT_EQ(j->InstalledAppSHA256, base::Sha256Hex("new application"));
  EXPECT_EQ(j->PreviousUpdaterSHA256, base::Sha256Hex("old updater"));
  // The backups stay until the outcome is final.
  EXPECT_EQ(TreeDigest(j->BackupPath), old_tree);
  EXPECT_EQ(testing::ReadFile(j->UpdaterBackupPath), "old updater");
  const std::string new_tree = TreeDigest(m.app_dir);

  ASSERT_FALSE(finaliseInstalledTransaction(m.journal, m.app, m.updater, true, m.machine));
  j = m.Journal();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "committed");
  EXPECT_EQ(TreeDigest(m.app_dir), new_tree);
  EXPECT_EQ(TreeDigest(j->BackupPath), "absent");
  EXPECT_FALSE(fs::exists(j->UpdaterBackupPath));

  ASSERT_FALSE(acknowledgeTransactionOutcomeLocked(m.journal, *j, m.machine));
  EXPECT_FALSE(fs::exists(m.journal));
  EXPECT_TRUE(m.Leftovers().empty());
}

// A file of the old release that cannot be deleted (immutable) does not fail a commit already
// decided: the backup leaves under a residue name, which the commit tells of as it commits, and
// which a later commit clears.
TEST(InstallTransaction, AnUndeletableFileOfTheOldReleaseDoesNotFailTheCommit) {
  TransactionBench m;
  std::vector<std::string> told;
  m.machine.left_behind = [&](const base::Error& e) { told.push_back(e.Message()); };
  m.OldRelease();
  Put(fs::path(m.app_dir) / "locked", "old");
  ASSERT_FALSE(m.Install(m.Installer()));
  std::optional<TransactionJournal> j = m.Journal();
  ASSERT_TRUE(j);
  const std::string new_tree = TreeDigest(m.app_dir);
  {
    testing::Immutable held(fs::path(j->BackupPath) / "locked");
    if (!held.held()) GTEST_SKIP() << "no immutable flag here";
    const base::Error done = finaliseInstalledTransaction(m.journal, m.app, m.updater, false, m.machine);
    EXPECT_FALSE(done) << done.Message();
    EXPECT_FALSE(fs::exists(m.journal));
    EXPECT_EQ(TreeDigest(m.app_dir), new_tree);
    const std::vector<std::string> left = m.Leftovers();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".Ombrel.update-remove-")) << left[0];
    const std::string residue = (fs::path(m.app_dir).parent_path() / left[0]).string();
    EXPECT_EQ(told, std::vector<std::string>{"the previous installation's folder stays until a later update or the "
                                             "uninstaller removes it: remove " + residue + ": Operation not permitted"});
  }
  told.clear();
  ASSERT_FALSE(m.Install(m.Installer()));
  ASSERT_FALSE(finaliseInstalledTransaction(m.journal, m.app, m.updater, false, m.machine));
  EXPECT_TRUE(m.Leftovers().empty());
  EXPECT_EQ(told, std::vector<std::string>{});
}

TEST(InstallTransaction, FailedInstallerRestoresThePreviousStateWithOrWithoutReceipt) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "receipt kept" : "acknowledged at once");
    TransactionBench m;
    m.OldRelease();
    const std::string old_tree = TreeDigest(m.app_dir);
    const base::Error err = m.Install(m.Installer("installer exit code 2"), keep);
    EXPECT_EQ(err.Message(), "run installer: installer exit code 2");
    EXPECT_EQ(TreeDigest(m.app_dir), old_tree);
    EXPECT_TRUE(m.Leftovers().empty() || keep);
    if (keep) {
      std::optional<TransactionJournal> j = m.Journal();
      ASSERT_TRUE(j);
      EXPECT_EQ(j->Phase, "rolled_back");
      ASSERT_FALSE(acknowledgeTransactionOutcomeLocked(m.journal, *j, m.machine));
    }
    EXPECT_FALSE(fs::exists(m.journal));
    EXPECT_TRUE(m.Leftovers().empty());
  }
}

TEST(InstallTransaction, FirstInstallationThatFailsLeavesNothing) {
  TransactionBench m;
  ASSERT_FALSE(m.Install(m.Installer("broken")).ok());
  EXPECT_EQ(TreeDigest(m.app_dir), "absent");
  std::optional<TransactionJournal> j = m.Journal();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Phase, "rolled_back");
  EXPECT_FALSE(j->HadPreviousInstallation);
  EXPECT_FALSE(j->HadPreviousUpdater);
  // A later recovery proves the receipt still holds and removes it.
  ASSERT_FALSE(RecoverInterruptedTransaction(m.journal, m.app, m.updater, m.machine));
  EXPECT_FALSE(fs::exists(m.journal));
}

TEST(InstallTransaction, FolderWithoutTheApplicationIsRestoredWithoutIt) {
  TransactionBench m;
  Put(fs::path(m.app_dir) / "notes.txt", "kept");
  ASSERT_FALSE(m.Install(m.Installer("broken")).ok());
  std::optional<TransactionJournal> j = m.Journal();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->PreviousAppKind, "missing");
  EXPECT_FALSE(fs::exists(m.app));
  EXPECT_EQ(testing::ReadFile(fs::path(m.app_dir) / "notes.txt"), "kept");
}

TEST(InstallTransaction, RefusalsBeforeAnythingIsWritten) {
  TransactionBench m;
  m.OldRelease();
  const std::string old_tree = TreeDigest(m.app_dir);
  struct Case {
    const char* name;
    std::function<void(InstallTransactionInputs&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"identifier of 63", [](auto& in) { in.transaction_id = std::string(63, 'a'); },
       "transaction identifier is invalid"},
      {"identifier not hexadecimal", [](auto& in) { in.transaction_id = std::string(63, 'a') + "g"; },
       "transaction identifier is invalid"},
      {"installer checksum", [](auto& in) { in.request.Checksum = std::string(64, '0'); },
       "verify installer: checksum mismatch"},
      {"no writer", [](auto& in) { in.writer = nullptr; }, "transaction journal writer is required"},
      {"no durability", [](auto& in) { in.durability = nullptr; },
       "installed-state durability function is required"},
      {"relative journal", [](auto& in) { in.journal_path = "state/update-transaction.json"; },
       "transaction journal path must be absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallTransactionInputs in = m.Inputs(m.Installer());
    c.edit(in);
    const base::Error err = runInstallTransactionWithIDAndDurability(in, m.machine);
    EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    EXPECT_FALSE(fs::exists(m.journal));
    EXPECT_EQ(TreeDigest(m.app_dir), old_tree);
  }

  // An application folder that is a file.
  TransactionBench f;
  Put(f.app_dir, "a file");
  EXPECT_EQ(f.Install(f.Installer()).Message(), "application directory is not a directory: " + f.app_dir);
  EXPECT_FALSE(fs::exists(f.journal));
}

TEST(InstallTransaction, AnotherHolderOfTheLockStopsItAtOnce) {
  TransactionBench m;
  m.OldRelease();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto lock = acquireUpdateOperationLockWait(m.at, m.app, "transaction", 0ns);
    (void)!write(ready[1], lock ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  const base::Error err = m.Install(m.Installer());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(base::Is(err, errUpdateInProgress())) << err.Message();
  EXPECT_EQ(err.Message(), "acquire installer transaction lock: another Ombrel update is already in progress");
  EXPECT_FALSE(fs::exists(m.journal));
}

TEST(InstallTransaction, PhaseRulesOfFinaliseRollBackAndAcknowledge) {
  TransactionBench m;
  m.OldRelease();
  // No journal: nothing to finalise.
  EXPECT_FALSE(finaliseInstalledTransaction(m.journal, m.app, m.updater, true, m.machine));
  ASSERT_FALSE(m.Install(m.Installer()));
  TransactionJournal j = *m.Journal();
  const std::string pending = testing::ReadFile(m.journal);

  EXPECT_EQ(acknowledgeTransactionOutcomeLocked(m.journal, j, m.machine).Message(),
            "cannot acknowledge transaction in phase \"installed_pending_health\"");
  EXPECT_EQ(testing::ReadFile(m.journal), pending);
  EXPECT_TRUE(fs::exists(j.BackupPath));
  for (const char* phase : {"committed", "finalising"}) {
    TransactionJournal final_phase = j;
    final_phase.Phase = phase;
    EXPECT_EQ(rollBackTransaction(m.journal, m.app_dir, WriteTransactionJournal, true, final_phase,
                                  m.machine)
                  .Message(),
              fmt::format("cannot roll back transaction in phase \"{}\"", phase));
  }
  TransactionJournal prepared = j;
  prepared.Phase = "prepared";
  EXPECT_EQ(finaliseInstalledTransactionLocked(m.journal, true, prepared, m.machine).Message(),
            "cannot finalise transaction in phase \"prepared\"");
  EXPECT_EQ(finaliseInstalledTransaction(m.journal, "/elsewhere/bin/ombrel", "", true, m.machine).Message(),
            "transaction journal application path does not match the installed application");

  // A health acknowledgement never came: recovery undoes the installation.
  ASSERT_FALSE(RecoverInterruptedTransaction(m.journal, m.app, m.updater, m.machine));
  EXPECT_EQ(testing::ReadFile(m.app), "old application");
  EXPECT_EQ(testing::ReadFile(m.updater), "old updater");
  EXPECT_FALSE(fs::exists(m.journal));
  EXPECT_TRUE(m.Leftovers().empty());
}

TEST(InstallTransaction, LeftoverJournalIsSettledBeforeTheNextInstallation) {
  TransactionBench m;
  m.OldRelease();
  ASSERT_FALSE(m.Install(m.Installer()));
  // Installed, never acknowledged: the next installation first rolls it back, so its own
  // backup holds the previous release again.
  std::string backed_up;
  const InstallerRunner install = m.Installer();
  const auto observe = [&](const base::Context& ctx, const std::string& p) {
    std::optional<TransactionJournal> j = m.Journal();
    if (j) backed_up = testing::ReadFile(fs::path(j->BackupPath) / "ombrel");
    return install(ctx, p);
  };
  ASSERT_FALSE(m.Install(observe));
  EXPECT_EQ(backed_up, "old application");
  EXPECT_EQ(m.Journal()->Phase, "installed_pending_health");
}

TEST(TransactionState, BackupsWithAnUnexpectedIdentityAreNeitherRestoredNorDeleted) {
  TransactionBench m;
  m.OldRelease();
  ASSERT_FALSE(m.Install(m.Installer()));
  TransactionJournal j = *m.Journal();
  // The backup folder is swapped for another folder of the same name.
  fs::rename(j.BackupPath, j.BackupPath + ".real");
  Put(fs::path(j.BackupPath) / "ombrel", "old application");
  Put(j.UpdaterBackupPath, "tampered");

  const base::Error removed = removeTransactionBackups(j);
  EXPECT_NE(removed.Message().find("refuse to delete an application backup with an unexpected identity"),
            std::string::npos);
  EXPECT_NE(removed.Message().find("refuse to delete an updater backup with an unexpected identity"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(j.BackupPath));
  EXPECT_TRUE(fs::exists(j.UpdaterBackupPath));

  // Restoration reports every part and still restores what it can.
  const base::Error restored = restoreTransactionState(m.app_dir, j, m.machine);
  EXPECT_NE(restored.Message().find("application backup identity does not match the previous installation"),
            std::string::npos);
  EXPECT_NE(restored.Message().find("checksum mismatch"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(m.app), "new application");
  EXPECT_TRUE(fs::exists(j.BackupPath));
}

TEST(TransactionState, UpdaterBackupGoneButUpdaterStillPreviousIsAccepted) {
  TransactionBench m;
  m.OldRelease();
  ASSERT_FALSE(m.Install(m.Installer()));
  TransactionJournal j = *m.Journal();
  fs::remove(j.UpdaterBackupPath);
  Put(m.updater, "old updater");
  fs::remove_all(m.app_dir);
  fs::rename(j.BackupPath, m.app_dir);
  EXPECT_FALSE(restoreTransactionState(m.app_dir, j, m.machine));
  EXPECT_FALSE(verifyPreviousTransactionState(m.app_dir, j, m.machine));
  EXPECT_FALSE(removeTransactionBackups(j));
}

TEST(DurabilityBarrier, LinksAndSpecialFilesInTheTreeFailIt) {
  TransactionBench m;
  m.OldRelease();
  TransactionJournal j;
  j.AppPath = m.app;
  EXPECT_FALSE(makeInstalledTransactionStateDurable(j, m.at));
  fs::create_symlink("/etc", fs::path(m.app_dir) / "lib" / "etc");
  EXPECT_EQ(makeInstalledTransactionStateDurable(j, m.at).Message(),
            "sync installed application tree: installed application tree contains a symbolic link: " +
                m.app_dir + "/lib/etc");
  fs::remove(fs::path(m.app_dir) / "lib" / "etc");
  ASSERT_EQ(mkfifo((m.app_dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(makeInstalledTransactionStateDurable(j, m.at).Message(),
            "sync installed application tree: installed application tree contains a non-regular file: " +
                m.app_dir + "/fifo");
}

TEST(DurabilityBarrier, EachFileSystemIsFlushedOnce) {
  std::vector<std::string> flushed;
  const VolumeFlush record = [&](const std::string& p) {
    flushed.push_back(p);
    return base::Error();
  };
  EXPECT_FALSE(flushInstalledPathVolumesDurable({"/usr/bin", "/usr/lib", "/proc/self"}, record));
  EXPECT_EQ(flushed, (std::vector<std::string>{"/usr/bin", "/proc/self"}));
  EXPECT_EQ(flushInstalledPathVolumesDurable({"relative"}, record).Message(),
            "durability path is not absolute: relative");
  EXPECT_EQ(flushInstalledPathVolumesDurable({"/"}, nullptr).Message(),
            "volume durability barrier is required");
  // A file system whose flush costs nothing: syncfs on the shared disk is slow.
  EXPECT_FALSE(flushVolumeDurable("/proc"));
}

}  // namespace
}  // namespace ombrel::update
