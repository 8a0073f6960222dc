// ombrel-dev engine mic-test|stt-test --config DIR [--wav F] [--models ROOT] [--device ID]
//                                      [--seconds N]
// Runs the voice engine service's microphone test (levels and voice-activity edges) or its
// recognition test (one utterance) over a configuration folder, on the default microphone (or
// --device), or on a WAV file fed as the microphone in real time. Prints every event the test
// emits as one JSON line {"event", "payload"}. The microphone test runs for N seconds (default:
// the WAV's length plus one second, else 5 s); the recognition test until its "done" or
// "error", which sets the exit status. The service's own messages go to standard error.
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/settings/settings_service.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/log.h"
#include "engine/audio/file_capture.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/engine_assembly.h"
#include "ombrel-dev/engine_device_tests.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;

}  // namespace

int RunEngineDeviceTest(const Command& self, Args args) {
  const std::string mode(args[0]);
  static constexpr std::string_view kKnown[] = {"config", "wav", "models", "device", "seconds"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  // A bad value is named first: it is wrong whatever else the line lacks.
  std::optional<double> given_seconds;
  if (auto given = flags->Get("seconds")) {
    // The whole value, finite, above zero and at most an hour: anything else would end the run
    // at once or never.
    constexpr double kMaxSeconds = 3600;
    size_t used = 0;
    double value = 0;
    try {
      value = std::stod(*given, &used);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != given->size() || !std::isfinite(value) || value <= 0 ||
        value > kMaxSeconds) {
      return ReportUsage(self, fmt::format("--seconds {:?}: wants a number above 0 and at most 3600",
                                           *given));
    }
    given_seconds = value;
  }
  std::optional<std::string> dir = flags->Get("config");
  if (!dir) return ReportUsage(self, "--config is required");
  if (base::Error err = CheckConfigFolder(*dir)) return ReportUsage(self, err.Message());
  std::optional<std::string> wav = flags->Get("wav");
  double seconds = 5;
  if (wav) {
    std::error_code ec;
    const auto size = fs::file_size(*wav, ec);
    if (ec) return ReportError(self, base::Error::Format("read {}: {}", *wav, ec.message()));
    seconds = static_cast<double>(size > 44 ? size - 44 : 0) / 32000.0 + 1.0;
  }
  if (given_seconds) seconds = *given_seconds;

  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  std::mutex outMu;
  std::string lastStatus;
  // The service as the program assembles it; the tests make nothing in the folder they read.
  FolderEngine folder = ReadOnlyFolderEngine(*dir, flags->Get("models"));
  app::VoiceEngineAssembly& assembly = folder.assembly;
  const std::shared_ptr<app::SettingsService> settings = assembly.hosts.settingsService;
  if (wav) {
    assembly.nullAudio = true;
    assembly.seams.testCapture = [path = *wav]() -> base::Result<std::shared_ptr<engine::AudioCapture>> {
      return std::shared_ptr<engine::AudioCapture>(std::make_shared<audio::FileCapture>(path));
    };
  }
  assembly.seams.events = [&](const std::string& name, const nlohmann::json& payload) {
    if (!name.starts_with("ombrel:mic-test") && !name.starts_with("ombrel:stt-test")) return;
    std::lock_guard lk(outMu);
    if (name == "ombrel:stt-test") lastStatus = payload.value("status", "");
    PrintJsonLine(nlohmann::ordered_json{{"event", name}, {"payload", nlohmann::ordered_json::parse(payload.dump())}});
  };
  std::shared_ptr<app::VoiceEngineService> service = app::NewVoiceEngineService(std::move(assembly));
  app::VoiceEngineService& svc = *service;
  if (base::Error err = svc.startup(nullptr)) {
    base::SetOutSink(previous);
    return ReportError(self, err);
  }
  const std::string device = flags->Get("device").value_or("");
  const app::Settings current = settings->GetSettings();
  int status = kExitOk;
  if (mode == "mic-test") {
    if (base::Error err = svc.StartMicTest(device, current.Audio.VadSensitivity)) {
      base::SetOutSink(previous);
      return ReportError(self, err);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    static_cast<void>(svc.StopMicTest());
  } else {
    static_cast<void>(svc.StartSTTTest(device));
    svc.waitForSTTTest();
    std::lock_guard lk(outMu);
    if (lastStatus != "done") status = kExitFailure;
  }
  base::SetOutSink(previous);
  return status;
}

}  // namespace ombrel::dev
