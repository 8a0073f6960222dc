// The crash log: which line is remembered, the report's exact form and defaults, appending, and
// the interrupt handler's exit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/errors/log.h"
#include "crashlog/crashlog.h"
#include "testing/test_support.h"

namespace ombrel::crashlog {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CrashLogTest, RemembersTheLastLineWithoutItsDateAndTime) {
  struct Case {
    const char* written;
    const char* remembered;
  } cases[] = {
      {"2024/01/31 15:04:05 [VoiceEngine] start begin\n", "[VoiceEngine] start begin"},
      {"2024/01/31 15:04:05.123456 fractional\n", "fractional"},
      {"no prefix here", "no prefix here"},
      {"one\ntwo\n2024/01/31 15:04:05 three\n", "three"},
      {"   \n\t ", "three"},  // blank keeps the previous
      {"2024/1/31 15:04:05 short date", "2024/1/31 15:04:05 short date"},
  };
  for (const auto& c : cases) {
    updateLastMessage(c.written);
    EXPECT_EQ(LastMessage(), c.remembered) << c.written;
  }
}

TEST(CrashLogTest, TheLoggerFeedsTheLastMessage) {
  InstallLogger();
  InstallLogger();
  auto old = base::SetLogSink([](std::string_view) {});
  base::Log("[Test] a line for the crash log");
  base::SetLogSink(old);
  EXPECT_EQ(LastMessage(), "[Test] a line for the crash log");
}

TEST(CrashLogTest, ReportsAreAppendedInTheirExactForm) {
  testing::TempDir dir;
  CrashReport r;
  r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  r.operation = "voice-engine-start/create-stt";
  r.fault_type = "std::runtime_error";
  r.fault = "boom";
  r.last_log = "  [VoiceEngine] start step=create-stt  ";
  r.stack = "\n  frame 1  \n";
  auto path = WriteReport(r, dir.path());
  ASSERT_TRUE(path) << path.error().Message();
  std::string text = testing::ReadFile(*path);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // Thirteen lines, the last one empty after the final line break.
  ASSERT_EQ(lines.size(), 12u) << text;
  EXPECT_EQ(lines[0], "=== Ombrel Crash ===");
  EXPECT_THAT(lines[1], StartsWith("timestamp: 2023-11-"));
  EXPECT_EQ(lines[2], "operation: voice-engine-start/create-stt");
  EXPECT_EQ(lines[3], "panic_type: std::runtime_error");
  EXPECT_EQ(lines[4], "panic: boom");
  EXPECT_EQ(lines[5], "last_log: [VoiceEngine] start step=create-stt");
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "stack:");
  EXPECT_EQ(lines[11], "frame 1");
  EXPECT_EQ(text.back(), '\n');

  CrashReport empty;
  empty.fault = "second";
  ASSERT_TRUE(WriteReport(empty, dir.path()));
  text = testing::ReadFile(*path);
  EXPECT_EQ(text.find("=== Ombrel Crash ==="), 0u);
  size_t second = text.find("=== Ombrel Crash ===", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_THAT(text.substr(second), HasSubstr("operation: voice-engine-start\n"));
  EXPECT_THAT(text.substr(second), HasSubstr("panic: second\n"));
  EXPECT_THAT(text.substr(second), HasSubstr("stack:\n"));
}

TEST(CrashLogTest, ASignalEndsTheProcessWithExitCodeOneAfterTheCleanUp) {
  std::string child = std::string(OMBREL_BINARY_DIR) + "/tests/crashlog_signal_child";
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(child.c_str(), child.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  char buf[256];
  std::string got;
  while (got.find("ready") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, n);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  std::string log;
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) log.append(buf, n);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(log, HasSubstr("Received signal terminated"));
  // The keys still held are let go newest first, then the button; "e" was already up.
  EXPECT_THAT(got, HasSubstr("released 3 held inputs\n"
                             "key_down w\nkey_down shift\nkey_down e\nkey_up e\nmouse_down left\n"
                             "key_up shift\nkey_up w\nmouse_up left\n"));
}

}  // namespace
}  // namespace ombrel::crashlog
