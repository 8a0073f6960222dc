#include "update/transaction/transaction_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "testing/test_support.h"
#include "update/as_user.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSum(64, 'a');

struct JournalFiles {
  testing::TempDir tmp;
  InstallLocations at{tmp / "prefix", tmp / "state", tmp / "config"};
  std::string path = (tmp / "state" / "update-transaction.json").string();
  std::string app = (tmp / "apps" / "Ombrel" / "ombrel").string();

  // A complete version-2 journal of an update over an installation with an updater.
  TransactionJournal Valid() const {
    TransactionJournal j;
    j.JournalVersion = 2;
    j.TransactionID = std::string(64, 'f');
    j.AppPath = app;
    j.BackupPath = (tmp / "apps" / ".Ombrel.update-backup-0123456789abcdef01234567").string();
    j.PreviousAppSHA256 = kSum;
    j.PreviousAppDirectoryID = "0000000000000801:00000000000000000000000000001234";
    j.PreviousAppKind = "regular";
    j.InstalledAppSHA256 = std::string(64, 'b');
    j.HadPreviousInstallation = true;
    j.UpdaterPath = (tmp / "apps" / "Ombrel" / "ombrel-updater").string();
    j.UpdaterBackupPath =
        (tmp / "state" / "OmbrelUpdater.update-backup-0123456789abcdef01234567.exe").string();
    j.PreviousUpdaterSHA256 = kSum;
    j.HadPreviousUpdater = true;
    j.Version = "v1.2.3";
    j.Phase = "installed_pending_health";
    j.PlatformState = *captureTransactionPlatformState(app, at);
    return j;
  }

  std::string Read(const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    testing::WriteFile(path, bytes);
    auto got = ReadTransactionJournal(path, at);
    return got ? "" : got.error().Message();
  }
  std::string ReadDoc(const json& doc) { return Read(doc.dump()); }
};

TEST(TransactionJournal, WritesKeysInOrderAndReadsTheSameRecordBack) {
  JournalFiles f;
  const TransactionJournal j = f.Valid();
  ASSERT_FALSE(WriteTransactionJournal(f.path, j));
  const std::string bytes = testing::ReadFile(f.path);
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_TRUE(bytes.starts_with("{\"journalVersion\":2,\"transactionId\":"));
  // The platform state is a JSON value, not a quoted string.
  EXPECT_NE(bytes.find("\"phase\":\"installed_pending_health\",\"platformState\":{"),
            std::string::npos);
  auto got = ReadTransactionJournal(f.path, f.at);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(json::parse((*got)->PlatformState), json::parse(j.PlatformState));
  TransactionJournal same = **got;
  same.PlatformState = j.PlatformState;
  EXPECT_EQ(same, j);

  // Empty optional fields are left out; the flags, the paths, the version and the phase stay.
  TransactionJournal bare;
  bare.AppPath = f.app;
  bare.Version = "1.0.0";
  bare.Phase = "prepared";
  EXPECT_EQ(*EncodeTransactionJournal(bare),
            "{\"appPath\":\"" + f.app +
                "\",\"hadPreviousInstallation\":false,\"hadPreviousUpdater\":false,"
                "\"version\":\"1.0.0\",\"phase\":\"prepared\"}");
}

// The unelevated coordinator answers a lost status from the journal root wrote: it reads it,
// and cannot change it.
TEST(TransactionJournal, RootsJournalIsReadByTheUserAndWrittenByRootAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
  JournalFiles f;
  fs::permissions(f.tmp.path(), fs::perms(0755));
  fs::create_directories(f.tmp / "state");
  fs::permissions(f.tmp / "state", fs::perms(0755));  // as the machine's state folder is
  ASSERT_FALSE(WriteTransactionJournal(f.path, f.Valid()));
  EXPECT_EQ(fs::status(f.path).permissions(), fs::perms(0644));
  const int read = testing_support::RunAsUser(testing_support::kUserUid, [&] {
    auto got = ReadTransactionJournal(f.path, f.at);
    return got && got->has_value() && (*got)->Phase == "installed_pending_health" ? 0 : 1;
  });
  EXPECT_EQ(read, 0);
  const int written = testing_support::RunAsUser(testing_support::kUserUid, [&] {
    return ::open(f.path.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(written, 0);
}

TEST(TransactionJournal, MissingFileOrFolderIsNoJournal) {
  JournalFiles f;
  auto got = ReadTransactionJournal(f.path, f.at);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
  EXPECT_FALSE(removeJournal(f.path));
}

TEST(TransactionJournal, RefusesEveryBrokenRule) {
  JournalFiles f;
  using Edit = std::function<void(json&, const JournalFiles&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string want;  // "" accepted; else the start of the message
  };
  const std::vector<Case> cases = {
      {"valid", [](json&, auto&) {}, ""},
      {"unknown key ignored", [](json& d, auto&) { d["extra"] = 1; }, ""},
      {"keys matched ignoring case", [](json& d, auto&) { d["PHASE"] = d["phase"]; d.erase("phase"); }, ""},
      {"same key twice ignoring case", [](json& d, auto&) { d["Phase"] = "prepared"; },
       "parse transaction journal: control file contains duplicate JSON key"},
      {"array", [](json& d, auto&) { d = json::array(); }, "parse transaction journal:"},
      {"wrong type", [](json& d, auto&) { d["hadPreviousUpdater"] = "yes"; }, "parse transaction journal:"},
      {"null is an empty record", [](json& d, auto&) { d = nullptr; },
       "validate transaction journal application:"},
      {"app not ombrel", [](json& d, auto& f) { d["appPath"] = (f.tmp / "apps" / "Ombrel" / "x").string(); },
       "validate transaction journal application:"},
      {"bad version", [](json& d, auto&) { d["version"] = "one"; }, "validate transaction journal version:"},
      {"journal version 1", [](json& d, auto&) { d["journalVersion"] = 1; },
       "unsupported transaction journal version 1"},
      {"journal version 3", [](json& d, auto&) { d["journalVersion"] = 3; },
       "unsupported transaction journal version 3"},
      {"identifier of 63", [](json& d, auto&) { d["transactionId"] = std::string(63, 'a'); },
       "transaction journal identifier is invalid"},
      {"identifier upper case", [](json& d, auto&) { d["transactionId"] = std::string(64, 'A'); }, ""},
      {"unknown phase", [](json& d, auto&) { d["phase"] = "Committed"; },
       "invalid transaction phase \"Committed\""},
      {"previous data without previous installation",
       [](json& d, auto&) { d["hadPreviousInstallation"] = false; },
       "transaction journal has previous-installation data without a previous installation"},
      {"backup in another folder",
       [](json& d, auto& f) { d["backupPath"] = (f.tmp / ".Ombrel.update-backup-00").string(); },
       "validate transaction journal backup: transaction backup is not beside the application directory"},
      {"backup named otherwise",
       [](json& d, auto& f) { d["backupPath"] = (f.tmp / "apps" / "Ombrel.old").string(); },
       "validate transaction journal backup: transaction backup has an invalid name"},
      {"no directory identity", [](json& d, auto&) { d.erase("previousAppDirectoryId"); },
       "transaction journal previous directory identity is missing"},
      {"unknown kind", [](json& d, auto&) { d["previousAppKind"] = "file"; },
       "transaction journal previous application kind is invalid"},
      {"regular without checksum", [](json& d, auto&) { d.erase("previousAppSHA256"); },
       "transaction journal regular previous application checksum is invalid"},
      {"missing with checksum", [](json& d, auto&) { d["previousAppKind"] = "missing"; },
       "transaction journal broken previous application has an unexpected checksum"},
      {"committed without installed checksum",
       [](json& d, auto&) { d.erase("installedAppSHA256"); d["phase"] = "committed"; },
       "transaction journal installed application checksum is missing"},
      {"backed_up without installed checksum",
       [](json& d, auto&) { d.erase("installedAppSHA256"); d["phase"] = "backed_up"; }, ""},
      {"installed checksum short", [](json& d, auto&) { d["installedAppSHA256"] = "abc"; },
       "transaction journal installed application checksum is invalid"},
      {"updater named otherwise",
       [](json& d, auto& f) { d["updaterPath"] = (f.tmp / "apps" / "Ombrel" / "other").string(); },
       "transaction journal updater path has an invalid name"},
      {"updater backup outside the journal's folder",
       [](json& d, auto& f) {
         d["updaterBackupPath"] = (f.tmp / "OmbrelUpdater.update-backup-00.exe").string();
       },
       "updater backup is not in the machine transaction state directory"},
      {"updater backup extension in capitals",
       [](json& d, auto& f) {
         d["updaterBackupPath"] = (f.tmp / "state" / "OmbrelUpdater.update-backup-00.EXE").string();
       },
       ""},
      {"previous updater data without previous updater",
       [](json& d, auto&) { d["hadPreviousUpdater"] = false; },
       "transaction journal has previous-updater data without a previous updater"},
      {"updater data without updater path", [](json& d, auto&) { d.erase("updaterPath"); },
       "transaction journal updater data has no updater path"},
      {"unversioned needs no identity",
       [](json& d, auto&) {
         d.erase("journalVersion");
         d.erase("transactionId");
         d.erase("previousAppDirectoryId");
         d.erase("previousAppKind");
         d.erase("installedAppSHA256");
       },
       ""},
  };
  const json valid = json::parse(*EncodeTransactionJournal(f.Valid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = valid;
    c.edit(doc, f);
    const std::string got = f.ReadDoc(doc);
    if (c.want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_TRUE(got.starts_with(c.want)) << got;
    }
  }
  EXPECT_TRUE(f.Read("").starts_with("parse transaction journal:"));
  EXPECT_TRUE(f.Read(valid.dump() + valid.dump()).starts_with("parse transaction journal:"));
}

TEST(TransactionJournal, SizeLimitOnReadingAndWriting) {
  JournalFiles f;
  const std::string body = *EncodeTransactionJournal(f.Valid());
  // Padding with white space after the value keeps the record and reaches an exact size.
  std::string exact = body + std::string(kJournalMaxBytes - body.size(), ' ');
  EXPECT_EQ(f.Read(exact), "");
  EXPECT_EQ(f.Read(exact + " "), "transaction journal exceeds its size limit");

  TransactionJournal huge = f.Valid();
  huge.Version = std::string(kJournalMaxBytes, '1');
  const std::string before = testing::ReadFile(f.path);
  EXPECT_EQ(WriteTransactionJournal(f.path, huge).Message(), "transaction journal exceeds its size limit");
  EXPECT_EQ(testing::ReadFile(f.path), before);
}

TEST(TransactionJournal, TargetsAndBackupNames) {
  JournalFiles f;
  const TransactionJournal j = f.Valid();
  EXPECT_FALSE(validateTransactionTargets(f.app, j.UpdaterPath, j));
  EXPECT_EQ(validateTransactionTargets("/opt/x/ombrel", j.UpdaterPath, j).Message(),
            "transaction journal application path does not match the installed application");
  EXPECT_EQ(validateTransactionTargets(f.app, "", j).Message(),
            "transaction journal updater path does not match the installed updater");
  TransactionJournal no_updater = j;
  no_updater.UpdaterPath.clear();
  EXPECT_FALSE(validateTransactionTargets(f.app, "/any/ombrel-updater", no_updater));

  const std::string backup = *newTransactionBackupPath("/opt/apps");
  EXPECT_EQ(backup.size(), std::string("/opt/apps/.Ombrel.update-backup-").size() + 24);
  EXPECT_FALSE(validateTransactionBackupPath(backup, "/opt/apps/Ombrel"));
  const std::string updater = *newUpdaterBackupPath("/var/state");
  EXPECT_FALSE(validateUpdaterBackupPath(updater, "/var/state"));
  EXPECT_EQ(newTransactionID()->size(), 64u);
}

}  // namespace
}  // namespace ombrel::update
