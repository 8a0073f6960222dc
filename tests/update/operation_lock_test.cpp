#include "update/durable/operation_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/as_user.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::kUserUid;
using testing_support::RunAsUser;

constexpr const char* kApp = "/opt/ombrel/bin/ombrel";

class OperationLockTest : public ::testing::Test {
 protected:
  OperationLockTest() {
    fs::permissions(tmp_.path(), fs::perms(0755));
    at_.state_root = tmp_ / "ombrel-updater";
  }

  std::string Try(std::string_view scope, std::chrono::nanoseconds wait = 0ns) {
    auto lock = acquireUpdateOperationLockWait(at_, kApp, scope, wait);
    if (!lock) return base::Is(lock.error(), errUpdateInProgress()) ? "busy" : lock.error().Message();
    return "taken";
  }

  // A child process that holds the lock until it is killed; its pid.
  pid_t HoldInChild(std::string_view scope) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      auto lock = acquireUpdateOperationLockWait(at_, kApp, scope, 0ns);
      const char ok = lock ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, '1');
    return pid;
  }

  testing::TempDir tmp_;
  InstallLocations at_;
};

TEST(OperationLockName, CaseAndRedundantElementsGiveOneNameScopesAndInstallationsAnother) {
  const std::string a = updateOperationLockName("/opt/Ombrel/bin/ombrel", "transaction");
  EXPECT_EQ(a, updateOperationLockName("/opt/ombrel/./bin//OMBREL", "transaction"));
  EXPECT_TRUE(a.starts_with("Halvorn.Ombrel.Updater.transaction."));
  EXPECT_EQ(a.size(), std::string("Halvorn.Ombrel.Updater.transaction.").size() + 32);
  EXPECT_NE(a, updateOperationLockName("/opt/Ombrel/bin/ombrel", "coordinator"));
  EXPECT_NE(a, updateOperationLockName("/opt/other/bin/ombrel", "transaction"));
}

TEST_F(OperationLockTest, AnotherProcessIsBusyAtOnceAndTakesTheLockWhenTheHolderIsKilled) {
  const pid_t holder = HoldInChild("transaction");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Try("transaction"), "busy");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Scopes are independent.
  EXPECT_EQ(Try("coordinator"), "taken");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(Try("transaction"), "taken");
}

TEST_F(OperationLockTest, AWaiterGetsTheLockWhenTheHolderGoesWithinItsWait) {
  const pid_t holder = HoldInChild("coordinator");
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    kill(holder, SIGKILL);
  });
  EXPECT_EQ(Try("coordinator", 10s), "taken");
  killer.join();
  waitpid(holder, nullptr, 0);
}

TEST_F(OperationLockTest, TheHoldingThreadReentersOtherThreadsWaitUntilEveryHoldIsReleased) {
  auto outer = acquireUpdateOperationLockWait(at_, kApp, "transaction", 0ns);
  ASSERT_TRUE(outer);
  auto inner = acquireUpdateOperationLockWait(at_, kApp, "transaction", 0ns);
  ASSERT_TRUE(inner);
  auto other = [&] {
    std::string got;
    std::thread t([&] { got = Try("transaction"); });
    t.join();
    return got;
  };
  EXPECT_EQ(other(), "busy");
  EXPECT_FALSE((*inner)->Release());
  EXPECT_FALSE((*inner)->Release());  // a second release does nothing
  EXPECT_EQ(other(), "busy");
  EXPECT_FALSE((*outer)->Release());
  EXPECT_EQ(other(), "taken");
}

// No other user can hold a lock to block updates: every lock file is its owner's alone (0600),
// and an unelevated coordinator's lock lies in a folder of its own.
TEST_F(OperationLockTest, NoOtherUserCanHoldOrPlantALockThatBlocksAnUpdate) {
  ASSERT_EQ(Try("coordinator"), "taken");
  ASSERT_EQ(Try("transaction"), "taken");
  const fs::path locks = at_.state_root / "Locks";
  struct stat st;
  ASSERT_EQ(lstat(locks.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* scope : {"coordinator", "transaction"}) {
    const fs::path file = locks / (updateOperationLockName(kApp, scope) + ".lock");
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << scope;
    // A user can neither open root's lock file to hold it nor make a file of their own.
    EXPECT_EQ(RunAsUser(kUserUid, [&] {
                if (open(file.c_str(), O_RDONLY) >= 0) return 1;
                if (Try(scope) == "taken") return 2;
                return open((locks / "planted.lock").c_str(), O_CREAT | O_WRONLY, 0666) < 0 ? 0 : 3;
              }),
              0)
        << scope;
  }

  // Users' coordinators lock in their own folders: one user's lock blocks that user's second
  // coordinator only.
  auto user_folder = [&](const char* name, uid_t uid) {
    const fs::path dir = tmp_ / name;
    fs::create_directories(dir);
    EXPECT_EQ(chown(dir.c_str(), uid, uid), 0);
    return dir;
  };
  const fs::path mine = user_folder("user", kUserUid);
  const fs::path theirs = user_folder("other", testing_support::kOtherUserUid);
  at_.config_dir = theirs;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (setresgid(testing_support::kOtherUserUid, testing_support::kOtherUserUid, testing_support::kOtherUserUid) ||
        setresuid(testing_support::kOtherUserUid, testing_support::kOtherUserUid, testing_support::kOtherUserUid)) {
      _exit(1);
    }
    auto lock = acquireUpdateOperationLockWait(at_, kApp, "coordinator", 0ns);
    const char ok = lock ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, '1');
  EXPECT_EQ(RunAsUser(testing_support::kOtherUserUid, [&] { return Try("coordinator") == "busy" ? 0 : 1; }), 0);
  at_.config_dir = mine;
  EXPECT_EQ(RunAsUser(kUserUid, [&] { return Try("coordinator") == "taken" ? 0 : 1; }), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(lstat((mine / "update-locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserUid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A user's lock folder that someone else made is refused, never used.
  const fs::path planted = user_folder("planted", testing_support::kOtherUserUid);
  fs::create_directories(planted / "update-locks");
  ASSERT_EQ(chown((planted / "update-locks").c_str(), testing_support::kOtherUserUid, 0), 0);
  fs::permissions(planted / "update-locks", fs::perms(0777));
  ASSERT_EQ(chown(planted.c_str(), kUserUid, kUserUid), 0);
  at_.config_dir = planted;
  EXPECT_EQ(RunAsUser(kUserUid, [&] { return Try("coordinator").find("is unsafe") != std::string::npos ? 0 : 1; }),
            0);
}

TEST_F(OperationLockTest, APlantedLockFileOrAnUnsafeFolderIsRefused) {
  ASSERT_EQ(Try("transaction"), "taken");
  const fs::path file =
      at_.state_root / "Locks" / (updateOperationLockName(kApp, "transaction") + ".lock");
  ASSERT_TRUE(fs::exists(file));
  fs::permissions(file, fs::perms(0666));
  EXPECT_NE(Try("transaction").find("update lock file"), std::string::npos);
  fs::remove(file);
  fs::create_symlink(tmp_ / "elsewhere", file);
  EXPECT_TRUE(Try("transaction").starts_with("create update lock: open")) << Try("transaction");
  fs::remove(file);
  fs::permissions(at_.state_root / "Locks", fs::perms(0777));
  EXPECT_EQ(Try("transaction"),
            "create update lock: secure update lock directory: pre-existing updater state "
            "directory has unsafe permissions: got owner=0 group=0 mode=0777");
}

}  // namespace
}  // namespace ombrel::update
