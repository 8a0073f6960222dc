#include "update/durable/helper_files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "platform/proc/process_identity.h"
#include "update/as_user.h"
#include "update/installer/installer_launch.h"
#include "update/durable/work_dirs.h"

extern char** environ;

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }
template <typename T>
std::string Msg(const base::Result<T>& r) {
  return r ? "ok" : r.error().Message();
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HelperFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "bin");
    fs::create_directories(tmp_ / "temp");
    testing::WriteFile(tmp_ / "bin" / "ombrel-updater", "updater bytes");
    testing::WriteFile(tmp_ / "bin" / "ombrel-updater.sig", "signature bytes");
  }
  testing::TempDir tmp_;
};

TEST_F(HelperFilesTest, TheHelperCopyIsVerifiedAndAnyFailureLeavesNoFolder) {
  auto copy = CopyUpdaterHelper((tmp_ / "bin" / "ombrel-updater").string(), tmp_ / "temp");
  ASSERT_TRUE(copy) << copy.error().Message();
  const fs::path dir = fs::path(*copy).parent_path();
  EXPECT_EQ(dir.parent_path(), tmp_ / "temp");
  EXPECT_TRUE(dir.filename().string().starts_with("ombrel-updater-helper-"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"ombrel-updater", "ombrel-updater.sig"}));
  EXPECT_EQ(testing::ReadFile(*copy), "updater bytes");
  fs::remove_all(dir);

  EXPECT_EQ(Msg(CopyUpdaterHelper("bin/ombrel-updater", tmp_ / "temp")), "standalone updater path must be absolute");
  EXPECT_EQ(Msg(CopyUpdaterHelper((tmp_ / "bin").string(), tmp_ / "temp")), "standalone updater is not a regular file");
  EXPECT_TRUE(Msg(CopyUpdaterHelper((tmp_ / "bin" / "gone").string(), tmp_ / "temp")).starts_with("open standalone updater: "));
  EXPECT_TRUE(fs::is_empty(tmp_ / "temp"));
}

TEST_F(HelperFilesTest, OnlyARunningHelperInItsOwnFolderSchedulesItsRemovalOnce) {
  const fs::path temp = tmp_ / "temp";
  const std::string copy = *CopyUpdaterHelper((tmp_ / "bin" / "ombrel-updater").string(), temp);
  EXPECT_EQ(Msg(scheduleUpdaterHelperCleanup(copy, temp)), "ok");
  EXPECT_EQ(Msg(scheduleUpdaterHelperCleanup(copy, temp)), "ok");
  EXPECT_EQ(testing::ReadFile(fs::path(copy).parent_path() / ".cleanup-pending"), "cleanup-pending\n");
  const std::string refused = "refusing to clean a path outside an updater-owned helper directory";
  fs::create_directories(temp / "ombrel-updater-helper-x" / "deeper");
  fs::create_directories(temp / "ombrel-updater-download-x");
  for (const fs::path& p : {fs::path(copy).parent_path() / "ombrel", temp / "ombrel-updater-helper-x" / "deeper" / "ombrel-updater",
                            temp / "ombrel-updater-download-x" / "ombrel-updater", tmp_ / "bin" / "ombrel-updater"}) {
    EXPECT_EQ(Msg(scheduleUpdaterHelperCleanup(p.string(), temp)), refused) << p;
  }
  // The next clean-up removes the marked folder whatever its age.
  (void)CleanupStaleUpdaterWorkDirs(temp, std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
}

TEST_F(HelperFilesTest, ReadinessFilesLieBesideTheirWriter) {
  const std::string writer = (tmp_ / "bin" / "ombrel-updater").string();
  const std::string ready = (tmp_ / "bin" / "updater-ready.json").string();
  EXPECT_EQ(Msg(writeHelperReady(ready, writer)), "ok");
  EXPECT_EQ(testing::ReadFile(ready), R"({"protocolVersion":1,"status":"accepted"})");
  EXPECT_EQ(Msg(writeHelperRejected(ready, writer, "update_in_progress")), "ok");
  EXPECT_EQ(testing::ReadFile(ready), R"({"protocolVersion":1,"status":"rejected","errorCode":"update_in_progress"})");
  EXPECT_EQ(Msg(writeHelperRejected(ready, writer, "busy")), "unsupported updater readiness rejection \"busy\"");
  EXPECT_EQ(Msg(writeHelperReady((tmp_ / "bin" / "Updater-Ready.json").string(), writer)),
            "updater readiness file must be named Updater-Ready.json");
  EXPECT_EQ(Msg(writeHelperReady((tmp_ / "temp" / "updater-ready.json").string(), writer)),
            "updater readiness file must be beside the updater helper");
}

// The elevated helper writes its result in its unelevated starter's folder; the starter reads it.
TEST_F(HelperFilesTest, AResultRootWroteIsReadByTheUserWhoStartedTheHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
  const fs::path folder = tmp_ / "ombrel-updater-helper-user";
  fs::create_directories(folder);
  fs::permissions(tmp_.path(), fs::perms(0755));
  ASSERT_EQ(::chown(folder.c_str(), testing_support::kUserUid, testing_support::kUserUid), 0);
  const std::string path = (folder / "elevated-result-1.json").string();
  ASSERT_EQ(Msg(WriteHelperResult(path, true, "")), "ok");
  EXPECT_EQ(testing_support::RunAsUser(testing_support::kUserUid, [&] {
              auto read = ReadHelperResult(path);
              return read && read->success ? 0 : 1;
            }),
            0);
}

TEST_F(HelperFilesTest, HelperResultsAreCheckedOnWriteAndOnRead) {
  const std::string path = (tmp_ / "temp" / "elevated-result-1.json").string();
  ASSERT_EQ(Msg(WriteHelperResult(path, false, "recovery_failed")), "ok");
  EXPECT_EQ(testing::ReadFile(path), R"({"success":false,"errorCode":"recovery_failed"})");
  auto read = ReadHelperResult(path);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->success);
  EXPECT_EQ(read->errorCode, "recovery_failed");
  ASSERT_EQ(Msg(WriteHelperResult(path, true, "")), "ok");
  EXPECT_EQ(testing::ReadFile(path), R"({"success":true})");

  EXPECT_EQ(Msg(WriteHelperResult(path, true, "transaction_failed")), "successful helper result contains an error code");
  EXPECT_EQ(Msg(WriteHelperResult(path, false, "")), "failed helper result has invalid error code \"\"");
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {R"({"success":true,"errorCode":"transaction_failed"})", "successful helper result contains an error code"},
      {R"({"success":false})", "failed helper result has invalid error code \"\""},
      {R"({"success":true,"extra":1})", "parse helper result: "},
      {R"({"success":"yes"})", "parse helper result: "},
      {std::string(70000, ' ') + "{}", "read helper result: "},
  };
  for (const Case& c : cases) {
    testing::WriteFile(path, c.bytes);
    EXPECT_TRUE(Msg(ReadHelperResult(path)).starts_with(c.want)) << c.bytes.substr(0, 60) << ": " << Msg(ReadHelperResult(path));
  }
}

}  // namespace
// A worker started from a sealed copy answers for the helper copy the copy is named after, and
// only while that file holds the bytes that run.
TEST_F(HelperFilesTest, ASealedUpdaterAnswersForItsHelperCopyOnlyWithItsBytes) {
  const std::string helper = (tmp_ / "temp" / "ombrel-updater").string();
  const std::string image = (tmp_ / "image").string();
  testing::WriteFile(image, "updater bytes");
  testing::WriteFile(helper, "updater bytes");
  testing::WriteFile(tmp_ / "other", "swapped bytes");
  testing::WriteFile(tmp_ / "longer", "updater bytes and more");
  struct Case {
    std::string link, want;
  };
  const std::vector<Case> cases = {
      {"/memfd:" + helper + " (deleted)", helper},
      {"/memfd:" + (tmp_ / "other").string() + " (deleted)", (tmp_ / "other").string() + " is not the sealed image that runs"},
      {"/memfd:" + (tmp_ / "longer").string() + " (deleted)", (tmp_ / "longer").string() + " is not the sealed image that runs"},
      {"/memfd:ombrel-installer (deleted)", "sealed image /memfd:ombrel-installer (deleted) names no file"},
      {"/memfd:" + (tmp_ / "gone").string() + " (deleted)", "open " + (tmp_ / "gone").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = platform::SealedImagePath(c.link, image);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }

  // A live process started from the sealed copy, as the elevated start does.
  fs::copy_file("/bin/sleep", helper, fs::copy_options::overwrite_existing);
  auto lock = lockExecutableForLaunch(helper, helper);
  ASSERT_TRUE(lock) << lock.error().Message();
  const std::string program = "/proc/self/fd/" + std::to_string(lock->sealed.get());
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const platform::ProcessInspector processes;
  auto seen = processes.ImagePath(pid);
  EXPECT_EQ(seen ? *seen : seen.error().Message(), helper);
  testing::WriteFile(helper + ".swap", "swapped bytes");
  fs::rename(helper + ".swap", helper);
  seen = processes.ImagePath(pid);
  EXPECT_EQ(seen ? *seen : seen.error().Message(), helper + " is not the sealed image that runs");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace ombrel::update
