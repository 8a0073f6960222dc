// Every reader of a file a user named or another program wrote, with a FIFO and then a file past
// its bound in the file's place: each gives up at once with the shared reader's error (or,
// where the reader drops failures, with nothing read) instead of blocking on the FIFO or
// reading without end. A reader still blocked after a while is released by opening the FIFO
// for writing, so that a hang shows as a failure rather than as a test that never ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "app/auth/session/private_files.h"
#include "app/shell/gamesetup/executable_icon.h"
#include "app/voiceengine/start/model_checks.h"
#include "engine/stt/model_check.h"
#include "engine/tts/sound/wav_files.h"
#include "platform/desktop/processes.h"
#include "platform/input/hid_device_interfaces.h"
#include "platform/machine_id.h"
#include "sherpa/onnx_model.h"
#include "sherpa/wave.h"
#include "testing/test_support.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What a reader made of the file: its error's text, or one of these.
constexpr const char* kRead = "read";
constexpr const char* kNothingRead = "nothing read";

template <typename T>
std::string Outcome(const base::Result<T>& r) {
  return r ? kRead : r.error().Message();
}
std::string Outcome(const base::Error& err) { return err ? err.Message() : kRead; }

struct Reader {
  const char* name;
  // Where in a fresh folder the file lies.
  const char* place;
  // Bytes of the file past the reader's bound (made sparse: nothing is written).
  uint64_t oversize;
  // True when the reader reports its error; false when it only yields nothing.
  bool reports;
  std::function<std::string(const fs::path& dir)> read;
};

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"session capture", "session.json", (16ull << 20) + 1, true,
       [](const fs::path& dir) { return Outcome(app::captureOAuthSessionFile(dir / "session.json")); }},
      {"ONNX model check", "model.onnx", 9ull << 30, true,
       [](const fs::path& dir) { return Outcome(app::ensureValidONNXFile(dir / "model.onnx")); }},
      {"VAD model check", "silero_vad.onnx", 9ull << 30, true,
       [](const fs::path& dir) { return Outcome(app::validateSileroVADModel(dir / "silero_vad.onnx")); }},
      {"ONNX model reader", "m.onnx", 9ull << 30, true,
       [](const fs::path& dir) { return Outcome(sherpa::ReadOnnxModel(dir / "m.onnx")); }},
      {"WAV reader", "a.wav", (1ull << 30) + 1, true,
       [](const fs::path& dir) { return Outcome(sherpa::ReadWave(dir / "a.wav")); }},
      {"tokens file check", "tokens.txt", (16ull << 20) + 1, true,
       [](const fs::path& dir) {
         return Outcome(stt::CheckTokensFile(dir / "tokens.txt", stt::TokensFormat::kTransducer));
       }},
      {"speech file reader", "cached.wav", (256ull << 20) + 1, true,
       [](const fs::path& dir) { return Outcome(tts::ReadFileBytes(dir / "cached.wav")); }},
      {"executable icon", "game.exe", 5ull << 30, true,
       [](const fs::path& dir) { return Outcome(app::extractExecutableIcon((dir / "game.exe").string())); }},
      {"desktop entry", "share/applications/game.desktop", (1ull << 20) + 1, false,
       [](const fs::path& dir) -> std::string {
         ombrel::testing::ScopedEnv home("XDG_DATA_HOME", (dir / "share").c_str());
         ombrel::testing::ScopedEnv dirs("XDG_DATA_DIRS", (dir / "none").c_str());
         ombrel::testing::WriteFile(dir / "game", "not an executable");
         auto icon = app::extractExecutableIcon((dir / "game").string());
         if (icon) return kRead;
         if (icon.error().Message().find("no desktop entry") != std::string::npos) return kNothingRead;
         return icon.error().Message();
       }},
      {"machine ID", "machine-id", 1ull << 20, true,
       [](const fs::path& dir) { return Outcome(platform::ReadMachineIDFile(dir / "machine-id")); }},
      {"process file", "proc/7/stat", 1ull << 20, false,
       [](const fs::path& dir) {
         return platform::ReadProcess(7, (dir / "proc").string()) ? kRead : kNothingRead;
       }},
      {"process listing", "proc/7/cmdline", 1ull << 20, false,
       [](const fs::path& dir) {
         auto listed = platform::ListProcessExecutables((dir / "proc").string());
         return listed && !listed->empty() ? kRead : kNothingRead;
       }},
      {"HID sysfs attribute", "input/input3/id/vendor", 1ull << 20, false,
       [](const fs::path& dir) -> std::string {
         auto list = platform::SysfsHidDeviceInterfaces(dir / "input")->List();
         if (!list) return list.error().Message();
         return list->size() == 1 && !list->front().InstanceID ? kNothingRead : kRead;
       }},
  };
  return readers;
}

// Runs the read; releases a reader stuck on the FIFO at fifo, and then says that it blocked.
std::string ReadWithoutHanging(const Reader& r, const fs::path& dir, const fs::path& fifo,
                               bool* blocked) {
  auto done = std::async(std::launch::async, [&] { return r.read(dir); });
  *blocked = done.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (*blocked) {
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
  }
  return done.get();
}

TEST(OutsideFileReadersTest, AFifoInTheFilesPlaceFailsAtOnce) {
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    ombrel::testing::TempDir dir;
    const fs::path file = dir / r.place;
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    bool blocked = false;
    const std::string outcome = ReadWithoutHanging(r, dir.path(), file, &blocked);
    EXPECT_FALSE(blocked) << "the read waited on the FIFO";
    if (r.reports) {
      EXPECT_THAT(outcome, HasSubstr("not a regular file"));
    } else {
      EXPECT_EQ(outcome, kNothingRead);
    }
  }
}

TEST(OutsideFileReadersTest, AFilePastTheBoundFailsBeforeItIsRead) {
  for (const Reader& r : Readers()) {
    SCOPED_TRACE(r.name);
    ombrel::testing::TempDir dir;
    const fs::path file = dir / r.place;
    fs::create_directories(file.parent_path());
    ombrel::testing::WriteFile(file, "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(r.oversize)), 0);
    const std::string outcome = r.read(dir.path());
    if (r.reports) {
      EXPECT_THAT(outcome, HasSubstr("file too large ("));
    } else {
      EXPECT_EQ(outcome, kNothingRead);
    }
  }
}

}  // namespace
}  // namespace ombrel
