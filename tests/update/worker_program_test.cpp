// The built ombrel-updater as an install-transaction worker: its session token arrives on an
// inherited descriptor, never on its command line, which every user can read in /proc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "testing/test_support.h"
#include "update/roles/command_line.h"
#include "update/roles/channel/session_protocol.h"

extern char** environ;

namespace ombrel::update {
namespace {

using namespace std::chrono_literals;

std::string CommandLineOf(pid_t pid) {
  std::string text = testing::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// The updater's install-transaction worker command line for a request of no consequence.
std::vector<std::string> WorkerArgs(const std::string& token) {
  ApplyRequest r;
  r.InstallerPath = "/tmp/ombrel-updater-download-1/setup";
  r.AppPath = "/opt/o/bin/ombrel";
  r.MarkerPath = "/home/u/.config/ombrel/update-complete.json";
  r.Version = "1.2.3";
  r.Checksum = std::string(64, 'a');
  std::vector<std::string> args{OMBREL_UPDATER_PROGRAM};
  for (auto& a : r.SessionCommandArgs(transactionSessionPipeName(token), getpid(), "/var/lib/j.json")) {
    args.push_back(a);
  }
  return args;
}

TEST(WorkerProgramTest, TheSessionTokenIsNeverOnTheCommandLine) {
  testing::TempDir tmp;
  const std::string token = *newTransactionSessionToken();
  const std::string key = *newSecurePipeKey();
  std::vector<std::string> args = WorkerArgs(token);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The secret's pipe stays open until the command line has been read: the worker waits on it.
  int secret[2];
  ASSERT_EQ(pipe2(secret, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, secret[0], kSessionSecretFd);
  const std::string err_path = (tmp / "err").string();
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(secret[0]);

  std::string seen;
  for (int i = 0; i < 200 && seen.find("--ombrel-updater-install-transaction") == std::string::npos; ++i) {
    seen = CommandLineOf(pid);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(seen.find("--session-pipe"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(token), std::string::npos) << seen;
  EXPECT_EQ(seen.find(key), std::string::npos) << seen;
  // A write past the file-size limit fails with EFBIG; it never kills the worker mid-copy.
  bool ignores_file_size_signal = false;
  for (int i = 0; i < 200 && !ignores_file_size_signal; ++i) {
    const std::string status = testing::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:\t");
    if (at != std::string::npos) {
      const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
      ignores_file_size_signal = (mask >> (SIGXFSZ - 1)) & 1;
    }
    if (!ignores_file_size_signal) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ignores_file_size_signal);

  const std::string bytes = encodeTransactionSessionSecret({token, key});
  ASSERT_EQ(write(secret[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(secret[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // This test process is no updater coordinator: the worker refuses it, and says nothing secret.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const std::string printed = testing::ReadFile(err_path);
  EXPECT_TRUE(printed.starts_with("Ombrel Updater failed: ")) << printed;
  EXPECT_EQ(printed.find(token), std::string::npos) << printed;
}

// Started with no standard input (its secret's descriptor), the worker must not take a
// descriptor of its own for it and wait on that for ever: it fails at once.
TEST(WorkerProgramTest, AWorkerStartedWithoutItsSecretDescriptorFailsAtOnce) {
  testing::TempDir tmp;
  std::vector<std::string> args = WorkerArgs(*newTransactionSessionToken());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, kSessionSecretFd);
  const std::string err_path = (tmp / "err").string();
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the worker waited on a descriptor of its own";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_TRUE(testing::ReadFile(err_path).starts_with("Ombrel Updater failed: ")) << testing::ReadFile(err_path);
}

}  // namespace
}  // namespace ombrel::update
