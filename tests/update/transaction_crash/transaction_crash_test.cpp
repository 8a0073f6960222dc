// Install transactions killed (SIGKILL) right after each rename they make: every journal write,
// every durable move, every removal's move aside and every atomic copy ends in one. Recovery
// then leaves the previous release (the new one once the journal said "finalising" or
// "committed"), no journal and no backup.
//
// This program defines rename and renameat2 itself, so that the update library's calls reach
// them; they do the system call and, in an armed child, count and kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "update/transaction_fixture.h"

namespace {

int g_kill_after = 0;  // 0: never

void AfterRename(int result) {
  if (result == 0 && g_kill_after > 0 && --g_kill_after == 0) kill(getpid(), SIGKILL);
}

}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  const int r = int(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
  AfterRename(r);
  return r;
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

extern "C" int rename(const char* oldpath, const char* newpath) {
  return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::TransactionBench;
using testing_support::TreeDigest;

struct Scenario {
  const char* name;
  bool installer_fails;
};

class TransactionCrash : public ::testing::TestWithParam<Scenario> {};

// The child's whole run: install, then finalise keeping the receipt, as the worker does.
int RunTransaction(const TransactionBench& m, bool installer_fails) {
  const base::Error installed = m.Install(m.Installer(installer_fails ? "installer failed" : ""));
  if (installer_fails) return installed ? 0 : 1;
  if (installed) return 1;
  return finaliseInstalledTransaction(m.journal, m.app, m.updater, true, m.machine) ? 1 : 0;
}

TEST_P(TransactionCrash, RecoveryAfterAKillAtEveryRenameRestoresOneWholeRelease) {
  const Scenario s = GetParam();
  std::string new_tree;
  {
    TransactionBench m;
    m.OldRelease();
    ASSERT_EQ(RunTransaction(m, false), 0);
    new_tree = TreeDigest(m.app_dir);
  }
  int kills_forward = 0, kills_back = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(std::string(s.name) + ": killed after rename " + std::to_string(n));
    TransactionBench m;
    m.OldRelease();
    const std::string old_tree = TreeDigest(m.app_dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_kill_after = n;
      _exit(RunTransaction(m, s.installer_fails));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status)) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    auto left = ReadTransactionJournal(m.journal, m.at);
    ASSERT_TRUE(left) << left.error().Message();
    const std::string phase = *left ? (*left)->Phase : "";
    const bool forward = phase == "finalising" || phase == "committed";
    ++(forward ? kills_forward : kills_back);
    const base::Error recovered = RecoverInterruptedTransaction(m.journal, m.app, m.updater, m.machine);
    ASSERT_FALSE(recovered) << "phase " << phase << ": " << recovered.Message();
    EXPECT_EQ(TreeDigest(m.app_dir), forward ? new_tree : old_tree) << "phase " << phase;
    EXPECT_FALSE(fs::exists(m.journal));
    for (const std::string& name : m.Leftovers()) {
      EXPECT_EQ(name.find("update-backup-"), std::string::npos) << name;
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
  // Prepared, the updater's copy, the folder's move, backed up, installed; then finalising,
  // two removals and committed, or rolling back, the move back, the updater's copy back and
  // rolled back.
  EXPECT_GE(kills_back, s.installer_fails ? 9 : 5);
  EXPECT_EQ(kills_forward, s.installer_fails ? 0 : 4);
}

INSTANTIATE_TEST_SUITE_P(Transactions, TransactionCrash,
                         ::testing::Values(Scenario{"install and commit", false},
                                           Scenario{"failed install and roll-back", true}),
                         [](const auto& info) {
                           return info.param.installer_fails ? std::string("RolledBack")
                                                             : std::string("Committed");
                         });

}  // namespace
}  // namespace ombrel::update
