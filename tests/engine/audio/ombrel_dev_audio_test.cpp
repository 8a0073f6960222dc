// Runs the built ombrel-dev program's audio subcommands as scripts do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/audio/device_id.h"
#include "engine/audio/wav_header.h"
#include "platform/process/process.h"
#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::audio {
namespace {

using namespace std::chrono_literals;
using ombrel::testing::ShellQuote;
using ombrel::testing::TempDir;
using ::testing::Contains;

#define SKIP_WITHOUT_TEST_SERVER()                 \
  if (std::getenv("OMBREL_TEST_PULSE") == nullptr) \
  GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices"

using ombrel::testing::DevRun;

DevRun RunDev(const TempDir&, const std::vector<std::string>& args) {
  return ombrel::testing::RunOmbrelDev(args);
}

std::string IDText(std::string_view name) {
  return DeviceIDText(platform::AudioDeviceIDFromName(name));
}

TEST(OmbrelDevAudioTest, DevicesListsTheTestSinkWithStableIDsAcrossRuns) {
  SKIP_WITHOUT_TEST_SERVER();
  TempDir dir;
  DevRun first = RunDev(dir, {"devices"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.lines,
              Contains("{\"kind\":\"input\",\"id\":\"" + IDText("ombrel_test.monitor") +
                       "\",\"name\":\"Monitor of Null Output\"}"));
  EXPECT_THAT(first.lines, Contains("{\"kind\":\"output\",\"id\":\"" + IDText("ombrel_test") +
                                    "\",\"name\":\"Null Output\"}"));
  DevRun second = RunDev(dir, {"devices"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.lines, first.lines);
}

TEST(OmbrelDevAudioTest, CaptureRecordsTheMonitorIntoAWav) {
  SKIP_WITHOUT_TEST_SERVER();
  TempDir dir;
  auto tone = dir / "tone.wav";
  std::string make = "sox -V1 -n -t wavpcm -r 16000 -c 1 -b 16 " + ShellQuote(tone.string()) +
                     " synth 20 sine 440 vol 0.5";
  ASSERT_EQ(std::system(make.c_str()), 0);
  platform::ProcessSpec paplay;
  paplay.argv = {"paplay", "-d", "ombrel_test", tone.string()};
  auto player = platform::StartProcess(paplay);  // ended when it goes out of scope
  ASSERT_TRUE(player) << player.error().Message();

  auto out = dir / "cap.wav";
  DevRun run = RunDev(dir, {"capture", "--device", IDText("ombrel_test.monitor"), "--seconds", "1",
                            "--out", out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  auto j = nlohmann::json::parse(run.lines[0]);
  EXPECT_EQ(j.at("samples"), 16000);
  EXPECT_EQ(j.at("duration_ms"), 1000);
  EXPECT_GT(j.at("rms").get<double>(), 0.2);  // the tone's is 0.354
  EXPECT_EQ(j.at("out"), out.string());

  std::string bytes = ombrel::testing::ReadFile(out);
  ASSERT_EQ(bytes.size(), 44u + 32000u);
  auto header = buildWAVHeader(32000, 16000);
  EXPECT_EQ(bytes.substr(0, 44), std::string(header.begin(), header.end()));
}

TEST(OmbrelDevAudioTest, CaptureReportsUnknownDevicesAndUsageMistakes) {
  TempDir dir;
  auto out = (dir / "x.wav").string();
  DevRun nope = RunDev(dir, {"capture", "--device", "nope", "--seconds", "1", "--out", out});
  EXPECT_EQ(nope.exit_code, 1);
  EXPECT_THAT(nope.err,
              ::testing::HasSubstr("ombrel-dev capture: input audio device \"nope\" not found\n"));
  EXPECT_TRUE(nope.lines.empty());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"capture", "--seconds", "1"},
                                             {"capture", "--seconds", "0", "--out", out},
                                             {"capture", "--seconds", "1x", "--out", out},
                                             {"devices", "extra"}}) {
    EXPECT_EQ(RunDev(dir, args).exit_code, 2) << args.size();
  }
}

// An --out that is a FIFO is refused before anything is recorded or spoken: writing to it would
// wait for a reader, and a file renamed over it would take its place.
TEST(OmbrelDevAudioTest, AnOutputThatIsNotARegularFileIsRefused) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"capture", "--seconds", "1", "--out", fifo.string()},
           {"say", "--text", "hi", "--cache", (dir / "cache").string(), "--out", fifo.string()}}) {
    DevRun run = RunDev(dir, args);
    EXPECT_EQ(run.exit_code, 1) << args[0] << ": " << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(fifo.string() + ": not a regular file to write")) << args[0];
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << args[0] << " put a file in the FIFO's place";
  }
}

}  // namespace
}  // namespace ombrel::audio
