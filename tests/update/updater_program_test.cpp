// The built ombrel-updater, run with a command line and its streams captured.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <fmt/format.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

struct UpdaterRun {
  int code = -1;
  std::string out, err;
};

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

UpdaterRun Updater(const std::vector<std::string>& args, const std::string& input = "") {
  testing::TempDir tmp;
  std::string cmd = std::string(OMBREL_UPDATER_PROGRAM);
  for (const auto& a : args) cmd += " " + Quoted(a);
  testing::WriteFile(tmp / "in", input);
  cmd += " <" + Quoted((tmp / "in").string()) + " >" + Quoted((tmp / "out").string()) + " 2>" +
         Quoted((tmp / "err").string());
  UpdaterRun r;
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::ReadFile(tmp / "out");
  r.err = testing::ReadFile(tmp / "err");
  return r;
}

TEST(UpdaterProgramTest, VersionHelpAndRefusals) {
  const UpdaterRun version = Updater({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.out.starts_with("Ombrel Updater ")) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  EXPECT_EQ(version.err, "");

  const UpdaterRun help = Updater({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out,
            "Usage: ombrel-updater [--version] [--start-menu]\n"
            "Checks, repairs or updates the installed Ombrel application.\n");

  const UpdaterRun combined = Updater({"--start-menu", "--help"}, "\n");
  EXPECT_EQ(combined.code, 1);
  EXPECT_EQ(combined.err, "Ombrel Updater failed: help cannot be combined with other updater arguments\n");
  EXPECT_EQ(combined.out, "\nPress Enter to close Ombrel Updater.");

  const UpdaterRun modes = Updater({"--ombrel-updater-apply", "--ombrel-updater-package-guard"});
  EXPECT_EQ(modes.code, 1);
  EXPECT_EQ(modes.err, "Ombrel Updater failed: updater modes cannot be combined\n");
  EXPECT_EQ(modes.out, "");
}

// The coordinator's launcher gate: the parent named on the command line must be the real one.
TEST(UpdaterProgramTest, ApplyWithAWrongParentIsRefused) {
  const std::string sum(64, 'a');
  const UpdaterRun r = Updater({"--ombrel-updater-apply", "--installer", "/tmp/ombrel-updater-download-1/setup",
                         "--app", "/opt/o/bin/ombrel", "--marker",
                         "/home/u/.config/ombrel/update-complete.json", "--version-value", "0.46.25",
                         "--checksum", sum, "--journal", "/var/lib/j.json", "--ready",
                         "/tmp/h/updater-ready.json", "--parent-pid", "1"});
  EXPECT_EQ(r.code, 1);
  // Its parent is the shell that std::system starts (or this test), never process 1.
  EXPECT_EQ(r.err,
            "Ombrel Updater failed: reject unauthorised updater coordinator: updater coordinator "
            "parent does not match the handoff\n");
}

}  // namespace
}  // namespace ombrel::update

#include <fstream>

#include "update/as_user.h"

namespace ombrel::update {
namespace {

// The sweep of stale work folders runs in the user's own runs, never in an elevated one, which
// must not delete in a folder every user can write.
TEST(UpdaterProgramTest, OnlyAnUnelevatedRunSweepsTheTemporaryFolder) {
  testing::TempDir tmp;
  std::filesystem::permissions(tmp.path(), std::filesystem::perms(0777));
  const std::filesystem::path stale = tmp / "ombrel-updater-helper-stale";
  // The user's own stale helper folder.
  auto plant = [&] {
    std::filesystem::create_directory(stale);
    std::ofstream(stale / ".cleanup-pending") << "cleanup-pending\n";
    ASSERT_EQ(::chown(stale.c_str(), testing_support::kUserUid, testing_support::kUserUid), 0);
    ASSERT_EQ(::chown((stale / ".cleanup-pending").c_str(), testing_support::kUserUid, testing_support::kUserUid), 0);
  };
  // A copy beside the folder: the build tree may sit where the other user cannot reach it.
  const std::filesystem::path program = tmp / "ombrel-updater";
  std::filesystem::copy_file(OMBREL_UPDATER_PROGRAM, program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const std::string cmd = fmt::format("TMPDIR={} {} >/dev/null 2>&1", tmp.path().string(), program.string());
  plant();
  (void)std::system(cmd.c_str());
  EXPECT_TRUE(std::filesystem::exists(stale));
  EXPECT_EQ(testing_support::RunAsUser(testing_support::kUserUid, [&] {
              (void)std::system(cmd.c_str());
              return 0;
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace
}  // namespace ombrel::update
