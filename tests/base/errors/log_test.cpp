#include "base/errors/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::base {
namespace {

using ::testing::ElementsAre;

// Lines go to sinks and carry the time of a fake clock in a zone two hours east of UTC.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "XYZ-02", 1);
    tzset();
    prev_clock_ = SetLogClock(&clock_);
    prev_log_ = SetLogSink([this](std::string_view l) { log_.emplace_back(l); });
    prev_out_ = SetOutSink([this](std::string_view l) { out_.emplace_back(l); });
  }
  void TearDown() override {
    SetLogSink(prev_log_);
    SetOutSink(prev_out_);
    SetLogClock(prev_clock_);
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // 2024-03-05 22:59:58.9 UTC: local time is already the next day.
  FakeClock clock_{WallTime(std::chrono::milliseconds(1709679598900))};
  std::vector<std::string> log_, out_;

 private:
  Clock* prev_clock_ = nullptr;
  LogSink prev_log_, prev_out_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(LogTest, LinesLeadWithLocalDateAndTime) {
  Log("[Engine] started");
  clock_.Advance(std::chrono::milliseconds(1100));  // seconds are cut, not rounded
  Logf("[Engine] {} key={}", "event", 42);
  EXPECT_THAT(log_, ElementsAre("2024/03/06 00:59:58 [Engine] started\n",
                                "2024/03/06 01:00:00 [Engine] event key=42\n"));
  EXPECT_TRUE(out_.empty());
}

TEST_F(LogTest, OneWritePerCallWhateverTheNewlines) {
  Log("first\nsecond");
  Log("ends with newline\n");
  Log("");
  EXPECT_THAT(log_, ElementsAre("2024/03/06 00:59:58 first\nsecond\n",
                                "2024/03/06 00:59:58 ends with newline\n",
                                "2024/03/06 00:59:58 \n"));
}

TEST_F(LogTest, LastLineKeepsTextWithoutTimeOrNewline) {
  Log("[A] one");
  Log("[B] two\n");
  Out("not part of the log");
  EXPECT_EQ(LastLogLine(), "[B] two");
  Log("multi\nline");
  EXPECT_EQ(LastLogLine(), "multi\nline");
}

TEST_F(LogTest, OutWritesPlainLines) {
  Out("plain");
  Outf("code={}\n", 7);
  EXPECT_THAT(out_, ElementsAre("plain\n", "code=7\n"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(LogTest, SettersReturnThePreviousHook) {
  LogSink mine = SetLogSink(nullptr);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(SetLogSink(mine));
  FakeClock other;
  EXPECT_EQ(SetLogClock(&other), &clock_);
  EXPECT_EQ(SetLogClock(&clock_), &other);
}

// Sends standard error to a file for the life of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& p) {
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
  }

 private:
  int fd_ = -1, saved_ = -1;
};

TEST_F(LogTest, ConcurrentLinesReachStandardErrorWhole) {
  constexpr int kThreads = 8, kLines = 200;
  SetLogSink(nullptr);  // the real stream this time
  testing::TempDir dir;
  {
    StderrToFile redirect(dir / "stderr");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Logf("[T{}] line={} {}", t, i, std::string(300, 'x'));
      });
    }
    for (auto& th : threads) th.join();
  }
  std::istringstream in(testing::ReadFile(dir / "stderr"));
  const std::regex line_re(R"(2024/03/06 00:59:58 \[T(\d)\] line=(\d+) x{300})");
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its order
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ombrel::base
