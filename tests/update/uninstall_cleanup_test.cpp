#include "update/roles/worker/uninstall_cleanup.h"

#include <sys/stat.h>

#include <sstream>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/durable/operation_lock.h"
#include "update/durable/state_dirs.h"
#include "update/durable/durable_files.h"
#include "update/transaction/journal_cleanup.h"
#include "update/transaction/platform_snapshot.h"
#include "update/transaction/transaction_journal.h"

#include <thread>

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

const std::string kHex24 = "0123456789abcdefABCDEF01";
const std::string kHex32 = "0123456789abcdef0123456789ABCDEF";

TEST(OwnedNames, OnlyTheExactFormsPass) {
  struct Case {
    std::string name;
    bool want;
  };
  const auto staging = [](std::string_view n) { return validRandomOwnedName(n, "transaction-", "", 16); };
  for (const Case& c : std::vector<Case>{{"transaction-" + kHex32, true},
                                         {"transaction-" + kHex32.substr(1), false},
                                         {"transaction-" + kHex32 + "0", false},
                                         {"transaction-" + kHex32 + ".old", false},
                                         {"Transaction-" + kHex32, false},
                                         {"transaction-" + kHex32.substr(1) + "g", false},
                                         {"xtransaction-" + kHex32, false}}) {
    EXPECT_EQ(staging(c.name), c.want) << c.name;
  }
  const auto journal_temp = [](std::string_view n) {
    return validOwnedTemporaryName(n, "update-transaction.json.tmp-", "");
  };
  for (const Case& c : std::vector<Case>{{"update-transaction.json.tmp-1", true},
                                         {"update-transaction.json.tmp-1234567890", true},
                                         {"update-transaction.json.tmp-12345678901", false},
                                         {"update-transaction.json.tmp-", false},
                                         {"update-transaction.json.tmp-" + kHex32, true},
                                         {"update-transaction.json.tmp-" + kHex32.substr(2), false}}) {
    EXPECT_EQ(journal_temp(c.name), c.want) << c.name;
  }
  for (const Case& c : std::vector<Case>{{".Ombrel.update-remove-" + kHex24, true},
                                         {".Ombrel.update-durable-" + kHex32, true},
                                         {".Ombrel.update-remove-" + kHex24 + "ab", false},
                                         {".ombrel.update-remove-" + kHex24, false}}) {
    EXPECT_EQ(validTransactionResidueName(c.name), c.want) << c.name;
  }
  // The updater's backups, exactly as the journal names them on every host; the temporary's
  // split point is found ignoring case, but what it keeps must still be the exact backup name.
  for (const Case& c : std::vector<Case>{
           {"OmbrelUpdater.update-backup-" + kHex24 + ".exe.tmp-42", true},
           {"OmbrelUpdater.update-backup-" + kHex24 + ".exe.TMP-42", false},
           {"OmbrelUpdater.update-backup-" + kHex24 + ".EXE.tmp-42", false},
           {"OmbrelUpdater.update-backup-" + kHex24 + ".exe.tmp-" + kHex32, true},
           {"OmbrelUpdater.update-backup-" + kHex24.substr(1) + ".exe.tmp-42", false}}) {
    EXPECT_EQ(validUpdaterBackupTemporaryName(c.name), c.want) << c.name;
  }
  EXPECT_FALSE(validUpdaterBackupName("ombrel-updater.update-backup-" + kHex24));
  // The names the journal writes are the names the clean-up recognises.
  const fs::path state = "/var/lib/ombrel-updater/State";
  const fs::path updater_backup = *newUpdaterBackupPath(state.string());
  EXPECT_TRUE(validUpdaterBackupName(updater_backup.filename().string())) << updater_backup;
  EXPECT_TRUE(validUpdaterBackupTemporaryName(updater_backup.filename().string() + ".tmp-3"));
  const fs::path app_backup = *newTransactionBackupPath("/opt");
  EXPECT_TRUE(validRandomOwnedName(app_backup.filename().string(), kApplicationBackupPrefix, "", 12)) << app_backup;
}

class UninstallCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    at_.prefix = tmp_ / "opt" / "ombrel";
    at_.state_root = tmp_ / "lib" / "ombrel-updater";
    at_.config_dir = tmp_ / "config";
    fs::create_directories(ApplicationFolder(at_));
    fs::create_directories(tmp_ / "lib");
    ASSERT_TRUE(ensureMachineUpdaterStateDirectory(at_));
    state_ = at_.state_root / "State";
    staging_ = at_.state_root / "Staging";
    fs::create_directories(staging_);
    chmod(staging_.c_str(), 0700);
    app_ = canonicalApplicationPath(at_);
    updater_ = canonicalUpdaterPath(at_);
  }
  void File(const fs::path& p) {
    fs::create_directories(p.parent_path());
    testing::WriteFile(p, "x");
  }
  void Folder(const fs::path& p) {
    fs::create_directories(p);
    testing::WriteFile(p / "inside", "x");
  }
  std::string Clean() {
    const base::Error e = cleanupUninstallUpdaterState(at_, TransactionJournalPath(at_), app_, updater_);
    return e ? e.Message() : "ok";
  }

  testing::TempDir tmp_;
  InstallLocations at_;
  fs::path state_, staging_;
  std::string app_, updater_;
};

TEST_F(UninstallCleanupTest, OnlyOwnedNamesOfTheRightKindAreRemovedBesideNearMisses) {
  const fs::path apps = ApplicationFolder(at_).parent_path();  // holds the application's folder
  const fs::path bin = ApplicationFolder(at_);
  const fs::path menu = at_.prefix / "share" / "applications";
  const std::vector<fs::path> owned = {
      apps / (".Ombrel.update-backup-" + kHex24),
      apps / (".Ombrel.update-remove-" + kHex24),
      state_ / ("OmbrelUpdater.update-backup-" + kHex24 + ".exe"),
      state_ / "update-transaction.json.tmp-1234567890",
      state_ / (".ombrel-update-copy-" + kHex32 + ".tmp"),
      state_ / ("OmbrelUpdater.update-backup-" + kHex24 + ".exe.tmp-3"),
      bin / "ombrel-updater.tmp-55",
      bin / (".Ombrel.update-durable-" + kHex32),
      staging_ / ("transaction-" + kHex32),
      state_ / "InstallerStaging",
      menu / ".ombrel-shortcut-9.tmp",
  };
  const std::vector<fs::path> kept = {
      apps / (".Ombrel.update-backup-" + kHex24.substr(1)),
      apps / (".ombrel.update-backup-" + kHex24),
      apps / (".Ombrel.update-backup-" + kHex24 + ".old"),
      state_ / "update-transaction.json.tmp-12345678901",
      state_ / ("OmbrelUpdater.update-backup-" + kHex24 + "0.exe"),
      state_ / ("ombrel-updater.update-backup-" + kHex24),
      bin / "ombrel-updater.tmp-",
      bin / "ombrel-updater.tmp-5x",
      staging_ / ("transaction-" + kHex32.substr(1)),
      staging_ / ("transaction-" + kHex32 + "-x"),
      menu / ".ombrel-shortcut-9.tmp.bak",
      menu / "ombrel.desktop",
  };
  const auto is_dir = [&](const fs::path& p) {
    return p.parent_path() == apps || p.parent_path() == staging_ || p.filename() == "InstallerStaging";
  };
  for (const auto& list : {owned, kept}) {
    for (const fs::path& p : list) is_dir(p) ? Folder(p) : File(p);
  }
  EXPECT_EQ(Clean(), "ok");
  for (const fs::path& p : owned) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  // A staging root that still holds something stays.
  EXPECT_TRUE(fs::exists(staging_));
}

TEST_F(UninstallCleanupTest, AnOwnedNameOfTheWrongKindStopsTheCleanupAndALinkIsNeverFollowed) {
  const fs::path outside = tmp_ / "outside";
  Folder(outside);
  const fs::path link = staging_ / ("transaction-" + kHex32);
  fs::create_directory_symlink(outside, link);
  EXPECT_EQ(Clean(), "remove installer staging: owned cleanup path is not a plain directory: " + link.string());
  EXPECT_TRUE(fs::exists(outside / "inside"));
  fs::remove(link);
  File(link);
  EXPECT_EQ(Clean(), "remove installer staging: owned cleanup path is not a plain directory: " + link.string());
  fs::remove(link);
  // A folder where a file is expected.
  Folder(state_ / "update-transaction.json.tmp-7");
  EXPECT_EQ(Clean(), "remove transaction temporary residue: clean machine transaction state: owned cleanup path "
                     "is not a regular file: " + (state_ / "update-transaction.json.tmp-7").string());
}

TEST_F(UninstallCleanupTest, EmptyStateFoldersGoAndAJournalStopsEverything) {
  const fs::path backup = staging_ / ("transaction-" + kHex32);
  Folder(backup);
  File(TransactionJournalPath(at_));
  EXPECT_EQ(Clean(),
            "refuse uninstall cleanup with an invalid transaction journal: transaction journal cannot be read by this "
            "build");
  EXPECT_TRUE(fs::exists(backup));

  fs::remove(TransactionJournalPath(at_));
  EXPECT_EQ(Clean(), "ok");
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_TRUE(fs::exists(at_.state_root.parent_path()));
}

// A journal of a finished update as the transaction writes it, with both of its backups.
class JournalCleanupTest : public UninstallCleanupTest {
 protected:
  void SetUp() override {
    UninstallCleanupTest::SetUp();
    const fs::path app_dir = fs::path(app_).parent_path();
    app_backup_ = *newTransactionBackupPath(app_dir.parent_path().string());
    Folder(app_backup_);
    updater_backup_ = *newUpdaterBackupPath(state_.string());
    File(updater_backup_);
    j_.JournalVersion = 2;
    j_.TransactionID = *newTransactionID();
    j_.AppPath = app_;
    j_.BackupPath = app_backup_.string();
    j_.PreviousAppSHA256 = std::string(64, 'a');
    j_.PreviousAppDirectoryID = directoryIdentities(app_backup_)->wide;
    j_.PreviousAppKind = "regular";
    j_.InstalledAppSHA256 = std::string(64, 'b');
    j_.HadPreviousInstallation = true;
    j_.UpdaterPath = updater_;
    j_.UpdaterBackupPath = updater_backup_.string();
    j_.PreviousUpdaterSHA256 = *fileSHA256(updater_backup_);
    j_.HadPreviousUpdater = true;
    j_.Version = "1.2.3";
    j_.Phase = "committed";
    j_.PlatformState = *captureTransactionPlatformState(app_, at_);
    Write();
  }
  void Write() { ASSERT_FALSE(WriteTransactionJournal(TransactionJournalPath(at_), j_)); }
  std::string CleanWithJournal(const std::string& app) {
    const base::Error e =
        cleanupUninstallUpdaterState(at_, TransactionJournalPath(at_), app, updater_, TransactionJournalCleanup(at_));
    return e ? e.Message() : "ok";
  }
  // Nothing the journal names is gone.
  void ExpectAllKept() {
    EXPECT_TRUE(fs::exists(TransactionJournalPath(at_)));
    EXPECT_TRUE(fs::exists(app_backup_ / "inside"));
    EXPECT_TRUE(fs::exists(updater_backup_));
  }

  fs::path app_backup_, updater_backup_;
  TransactionJournal j_;
};

TEST_F(JournalCleanupTest, TheJournalAndTheBackupsItNamesGoWhenTheyAreWhatItRecorded) {
  EXPECT_EQ(CleanWithJournal(app_), "ok");
  EXPECT_FALSE(fs::exists(TransactionJournalPath(at_)));
  EXPECT_FALSE(fs::exists(app_backup_));
  EXPECT_FALSE(fs::exists(updater_backup_));
  EXPECT_FALSE(fs::exists(state_));
}

TEST_F(JournalCleanupTest, ABackupThatIsNotTheRecordedOneOrAnotherTargetRefusesAndKeepsEverything) {
  // Another application's journal.
  EXPECT_NE(CleanWithJournal((tmp_ / "elsewhere" / "bin" / "ombrel").string()), "ok");
  ExpectAllKept();
  // The updater backup changed since the transaction copied it.
  testing::WriteFile(updater_backup_, "changed");
  EXPECT_NE(CleanWithJournal(app_).find("is not the copy the transaction made"), std::string::npos);
  ExpectAllKept();
  File(updater_backup_);
  // Another folder put in place of the application backup.
  fs::rename(app_backup_, tmp_ / "moved");
  Folder(app_backup_);
  EXPECT_NE(CleanWithJournal(app_).find("is not the folder the transaction moved aside"), std::string::npos);
  ExpectAllKept();
  // A journal that does not parse is refused too.
  testing::WriteFile(TransactionJournalPath(at_), "{");
  EXPECT_NE(CleanWithJournal(app_), "ok");
  EXPECT_TRUE(fs::exists(app_backup_));
}

TEST_F(JournalCleanupTest, BackupsAlreadyGoneLeaveOnlyTheJournalToRemove) {
  fs::remove_all(app_backup_);
  fs::remove(updater_backup_);
  EXPECT_EQ(CleanWithJournal(app_), "ok");
  EXPECT_FALSE(fs::exists(TransactionJournalPath(at_)));
}

class PassingTrust final : public ReleaseTrust {
 public:
  base::Error VerifySignature(std::string_view) override { return {}; }
  base::Error VerifySealedSignature(std::string_view, std::string_view) override { return {}; }
  base::Error VerifyApplicationRole(std::string_view) override { return {}; }
  base::Error VerifyUpdaterIdentity(std::string_view) override { return {}; }
};

TEST_F(UninstallCleanupTest, TheRoleRunsElevatedFromTheRegisteredUpdaterUnderBothLocks) {
  platform::FileRegistry registry(tmp_ / "registry");
  ASSERT_FALSE(registry.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", app_));
  ASSERT_FALSE(registry.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath", updater_));
  PassingTrust trust;
  UninstallCleanupDeps deps{true, &registry, &trust, at_};
  const auto run = [&](const std::string& self, bool elevated) {
    deps.elevated = elevated;
    std::ostringstream err;
    const int code = runUninstallCleanupWorker(self, &err, deps);
    return std::to_string(code) + " " + err.str();
  };
  EXPECT_EQ(run(updater_, false), "1 Ombrel Updater failed: uninstall cleanup requires elevation\n");
  EXPECT_EQ(run((tmp_ / "copy" / "ombrel-updater").string(), true),
            "1 Ombrel Updater failed: uninstall cleanup must run from the registered updater\n");
  {
    auto held = acquireUpdateOperationLockWait(at_, app_, "coordinator", {});
    ASSERT_TRUE(held);
    // Taken by another thread, as by another process: refused at once.
    std::string got;
    std::thread([&] { got = run(updater_, true); }).join();
    EXPECT_EQ(got, "1 Ombrel Updater failed: acquire uninstall coordinator lock: another Ombrel update is already in "
                   "progress\n");
  }
  Folder(staging_ / ("transaction-" + kHex32));
  EXPECT_EQ(run(updater_, true), "0 ");
  EXPECT_FALSE(fs::exists(staging_));
}

}  // namespace
}  // namespace ombrel::update
