#include "update/roles/channel/secure_pipe.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/roles/channel/session_protocol.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Context;

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::string Name() { return std::string(kSecurePipeFamilyPrefix) + "Test." + *newRandom256BitToken(); }

TEST(SecurePipe, TokensAre64LowerCaseHexDigitsAndDiffer) {
  auto a = newRandom256BitToken();
  auto b = newRandom256BitToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(SecurePipe, NamesOutsideTheFamilyAndEmptyTimeLimitsAreRefused) {
  for (const char* bad : {"\\\\.\\pipe\\Halvorn.Ombrel", "\\\\.\\pipe\\halvorn.ombrel.x", "x"}) {
    SCOPED_TRACE(bad);
    auto server = createSecureLocalNamedPipe(bad, kKey);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().Message(), "secure local pipe name is invalid");
    auto client = openSecureLocalNamedPipe(Context::Background(), bad, kKey, 1s);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Message(), "secure local pipe name is invalid");
  }
  auto server = createSecureLocalNamedPipe(Name(), kKey);
  ASSERT_TRUE(server);
  EXPECT_EQ(connectSecureLocalNamedPipe(Context::Background(), &*server, 0ns).error().Message(),
            "secure local pipe timeout is invalid");
  EXPECT_EQ(openSecureLocalNamedPipe(Context::Background(), Name(), kKey, 0ns).error().Message(),
            "secure local pipe timeout is invalid");
}

TEST(SecurePipe, ANameExistsOnceAlsoAcrossProcesses) {
  const std::string name = Name();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto s = createSecureLocalNamedPipe(name, kKey);
    (void)!write(ready[1], s ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(createSecureLocalNamedPipe(name, kKey));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // The file of the process that went is replaced.
  EXPECT_TRUE(createSecureLocalNamedPipe(name, kKey));
}

TEST(SecurePipe, TheSameNameUnderAnotherKeyIsAnotherPipe) {
  const std::string name = Name();
  auto server = createSecureLocalNamedPipe(name, kKey);
  ASSERT_TRUE(server) << server.error().Message();
  EXPECT_EQ(openSecureLocalNamedPipe(Context::Background(), name, *newSecurePipeKey(), 60ms).error().Message(),
            "secure local pipe was unavailable");
  EXPECT_EQ(createSecureLocalNamedPipe(name, "short").error().Message(), "secure local pipe key is invalid");
}

// The pipe's file is in the user's private runtime folder, and gone once its one client came.
TEST(SecurePipe, ThePipesFileIsInTheUsersPrivateFolderUntilItsClientCame) {
  const std::string name = Name();
  auto server = createSecureLocalNamedPipe(name, kKey);
  ASSERT_TRUE(server) << server.error().Message();
  const fs::path file = server->file.path();
  EXPECT_EQ(file.parent_path(), OwnSecurePipeFolder().dir);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 1s);
  ASSERT_TRUE(client) << client.error().Message();
  ASSERT_TRUE(connectSecureLocalNamedPipe(Context::Background(), &*server, 1s));
  EXPECT_FALSE(fs::exists(file));
  // Closed before any client: gone too.
  auto unused = createSecureLocalNamedPipe(Name(), kKey);
  ASSERT_TRUE(unused);
  const fs::path unused_file = unused->file.path();
  EXPECT_TRUE(fs::exists(unused_file));
  unused->Close();
  EXPECT_FALSE(fs::exists(unused_file));
}

// A folder that others may enter, or that is not the user's, is refused by both ends.
TEST(SecurePipe, AFolderThatIsNotTheUsersPrivateOneIsRefused) {
  testing::TempDir tmp;
  const fs::path open_dir = tmp / "open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directory_symlink(open_dir, tmp / "link");
  for (const auto& [dir, uid] : std::vector<std::pair<fs::path, uid_t>>{
           {open_dir, ::geteuid()}, {tmp / "link", ::geteuid()}, {tmp.path(), ::geteuid() + 1}}) {
    SCOPED_TRACE(dir.string());
    const SecurePipeFolder folder{dir, uid, ::getegid()};
    auto server = createSecureLocalNamedPipe(Name(), kKey, folder);
    ASSERT_FALSE(server);
    auto client = openSecureLocalNamedPipe(Context::Background(), Name(), kKey, 1s, folder);
    ASSERT_FALSE(client);
    if (dir != tmp / "link") {
      EXPECT_EQ(server.error().Message(), "secure local pipe folder " + dir.string() + " is not the user's private folder");
      EXPECT_EQ(client.error().Message(), server.error().Message());
    }
  }
  EXPECT_EQ(createSecureLocalNamedPipe(Name(), kKey, {"relative", ::geteuid(), ::getegid()}).error().Message(),
            "secure local pipe folder is invalid");
}

// One end elevated, the other the user, each way round: root reaches the user's own folder,
// and a pipe root makes there is the user's file. Another user can neither listen there nor
// connect. The user is one without an account, as a test can have it.
TEST(SecurePipe, RootAndTheUserMeetInTheUsersFolderAndNoOtherUserCanEnter) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no other user to try";
  testing::TempDir tmp;
  // The temporary folder, as /tmp is: each user makes a runtime folder of their own there.
  fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  constexpr uid_t kUser = 54321, kStranger = 54322;
  const std::vector<std::string> env = {"TMPDIR=" + tmp.path().string()};
  const SecurePipeFolder folder = UserSecurePipeFolder(kUser, kUser, platform::LookupIn(env));
  EXPECT_EQ(folder.dir, tmp / "ombrel-54321");
  // as: runs f in a child with the uid's ids; its exit status.
  auto as = [](uid_t uid, const std::function<bool()>& f) {
    const pid_t child = fork();
    if (child == 0) {
      const bool ok = setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
      _exit(ok && f() ? 0 : 1);
    }
    return child;
  };
  auto ended_well = [](pid_t child) {
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  // The user serves (the coordinator); root connects (the worker) and learns the user's process.
  const std::string name = Name();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t user = as(kUser, [&] {
    auto server = createSecureLocalNamedPipe(name, kKey, folder);
    (void)!write(ready[1], server ? "1" : "0", 1);
    return server && connectSecureLocalNamedPipe(Context::Background(), &*server, 5s).value_or(0) == uint32_t(getppid());
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  struct stat st {};
  ASSERT_EQ(::lstat(folder.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A stranger with the same environment finds the folder shut.
  const pid_t stranger = as(kStranger, [&] {
    auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 200ms, folder);
    return !client && client.error().Message() == "Permission denied";
  });
  EXPECT_TRUE(ended_well(stranger));
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 5s, folder);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->server_pid, uint32_t(user));
  EXPECT_TRUE(ended_well(user));

  // Root serves in the user's folder (the finish launch); the file is the user's, a stranger can
  // neither take the name nor connect, and the user connects.
  const std::string second = Name();
  auto server = createSecureLocalNamedPipe(second, kKey, folder);
  ASSERT_TRUE(server) << server.error().Message();
  ASSERT_EQ(::lstat(server->file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_TRUE(ended_well(as(kStranger, [&] {
    auto squat = createSecureLocalNamedPipe(Name(), kKey, folder);
    auto client = openSecureLocalNamedPipe(Context::Background(), second, kKey, 200ms, folder);
    return !squat && !client && client.error().Message() == "Permission denied";
  })));
  const pid_t connecting = as(kUser, [&] {
    auto c = openSecureLocalNamedPipe(Context::Background(), second, kKey, 5s, folder);
    return c && c->server_pid == uint32_t(getppid());
  });
  auto pid = connectSecureLocalNamedPipe(Context::Background(), &*server, 5s);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_EQ(*pid, uint32_t(connecting));
  EXPECT_TRUE(ended_well(connecting));
  close(ready[0]);
  close(ready[1]);
}

TEST(SecurePipe, BothEndsLearnThePeerProcessAndAnEarlyClientCounts) {
  const std::string name = Name();
  auto server = createSecureLocalNamedPipe(name, kKey);
  ASSERT_TRUE(server);
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 1s);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->server_pid, uint32_t(getpid()));
  auto pid = connectSecureLocalNamedPipe(Context::Background(), &*server, 1s);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_EQ(*pid, uint32_t(getpid()));
  // One client in a pipe's life: a second finds no server.
  auto second = openSecureLocalNamedPipe(Context::Background(), name, kKey, 60ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "secure local pipe was unavailable");
}

TEST(SecurePipe, AClientWaitsForALateServerAndGivesUpAtItsLimit) {
  const std::string name = Name();
  std::optional<SecurePipeServer> server;
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    server.emplace(*createSecureLocalNamedPipe(name, kKey));
  });
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 5s);
  late.join();
  EXPECT_TRUE(client) << client.error().Message();

  const auto start = std::chrono::steady_clock::now();
  auto none = openSecureLocalNamedPipe(Context::Background(), Name(), kKey, 100ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "secure local pipe was unavailable");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(SecurePipe, TheServerWaitEndsAtItsLimitOrOnCancellationAndClosesThePipe) {
  auto server = createSecureLocalNamedPipe(Name(), kKey);
  ASSERT_TRUE(server);
  auto late = connectSecureLocalNamedPipe(Context::Background(), &*server, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "secure local pipe client did not connect");
  EXPECT_FALSE(server->listener);

  server = *createSecureLocalNamedPipe(Name(), kKey);
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto cancelled = connectSecureLocalNamedPipe(ctx, &*server, 10s);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ContextCanceled()));
  EXPECT_FALSE(server->listener);
}

TEST(SecurePipe, ASecretReachesTheChildThroughAnInheritedDescriptorOnly) {
  const std::string token = *newRandom256BitToken();
  auto fd = shareSecretWithChild(token);
  ASSERT_TRUE(fd);
  const pid_t child = fork();
  if (child == 0) {
    // What a started worker does: its descriptor 3 is the inherited pipe.
    dup2(fd->get(), 3);
    auto got = readInheritedSecret(3, 64);
    _exit(got && *got == token ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto big = shareSecretWithChild(std::string(65, 'a'));
  ASSERT_TRUE(big);
  EXPECT_FALSE(readInheritedSecret(big->Release(), 64));
}

}  // namespace
}  // namespace ombrel::update
