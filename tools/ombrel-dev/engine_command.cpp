// ombrel-dev engine status --config DIR [--models ROOT] [--profile ID]
// (mic-test and stt-test: engine_device_tests.cpp)
// Starts the voice engine service over a configuration folder as the application does (its sound
// server, listed and never opened; no window) and prints one JSON line: {"readiness": the setup readiness
// report, "state": the engine state, "activeProfile": {"id", "name"} of the profile a start
// would apply (null: none), "errors": the messages of the failed model checks by check name}.
// The program keeps which profile is active in its memory only (a start over the folder has
// none); --profile ID reports as the program does while that profile is active. The program's
// model root is ROOT when given (else "models" beside the executable); the user's is
// DIR/models. $OMBREL_TEST_MODEL_ROOT names a folder of test models, marked by its
// ".ombrel-test-model-root" file, that skip the size minimums. The service's own messages go
// to standard error.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/voiceengine/voice_engine_service.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/engine_assembly.h"
#include "ombrel-dev/engine_device_tests.h"

namespace ombrel::dev {
namespace {

namespace fs = std::filesystem;

base::Result<nlohmann::ordered_json> Encoded(const auto& value) {
  base::JsonWriter w;
  WriteJson(w, value);
  std::string text = TRY(w.Finish());
  return nlohmann::ordered_json::parse(text);
}

int RunEngine(const Command& self, Args args) {
  if (!args.empty() && (args[0] == "mic-test" || args[0] == "stt-test")) return RunEngineDeviceTest(self, args);
  if (args.empty() || args[0] != "status") return ReportUsage(self, "want status, mic-test or stt-test");
  static constexpr std::string_view kKnown[] = {"config", "models", "profile"};
  base::Result<Flags> flags = ParseFlags(args.subspan(1), kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  std::optional<std::string> dir = flags->Get("config");
  if (!dir) return ReportUsage(self, "--config is required");
  if (base::Error err = CheckConfigFolder(*dir)) return ReportUsage(self, err.Message());

  base::LogSink previous = base::SetOutSink([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  // The service as the program assembles it, read-only: a status report makes nothing in the
  // folder it reports on.
  FolderEngine folder = ReadOnlyFolderEngine(*dir, flags->Get("models"));
  if (auto active = flags->Get("profile")) {
    if (base::Error err = folder.profiles->SetActiveProfile(*active)) {
      base::SetOutSink(previous);
      return ReportError(self, err);
    }
  }
  // The process's own audio back-end, as the program's: the microphone check lists the devices
  // there are (a report starts no engine, so it opens none).
  app::VoiceEngineAssembly assembly = std::move(folder.assembly);
  std::shared_ptr<app::VoiceEngineService> service = app::NewVoiceEngineService(std::move(assembly));
  app::VoiceEngineService& svc = *service;
  base::Error err = svc.startup(nullptr);
  base::SetOutSink(previous);
  if (err) return ReportError(self, err);

  const app::SetupReadiness report = svc.GetSetupReadiness();
  auto readiness = Encoded(report);
  if (!readiness) return ReportError(self, readiness.error());
  auto state = Encoded(svc.GetState());
  if (!state) return ReportError(self, state.error());
  // Why each failed file check failed, which the readiness details leave out.
  nlohmann::ordered_json errors = nlohmann::ordered_json::object();
  for (const app::SetupCheck& c : report.Checks) {
    if (c.Name == app::kCheckVoiceModels && !c.Passed) errors[c.Name] = c.Detail;
  }
  if (auto vad = svc.engineStart().ensureVADModelReady(); !vad) errors["Voice Detection"] = vad.error().Message();
  if (auto stt = svc.engineStart().ensureStartupSTTModelsReady(); !stt)
    errors["Speech Recognition"] = stt.error().Message();
  // The wake-word model is not needed on push-to-talk: its absence is then no failure.
  const bool wakeWordFailed = std::any_of(report.Checks.begin(), report.Checks.end(), [](const app::SetupCheck& c) {
    return c.Name == app::kCheckWakeWord && !c.Passed;
  });
  if (auto kws = svc.engineStart().ensureKWSModelsReady(); !kws && wakeWordFailed)
    errors["Wake Word Engine"] = kws.error().Message();
  // The profile a start would apply: the running one, else the stored active one (none: null).
  nlohmann::ordered_json active = nullptr;
  if (std::optional<app::Profile> p = svc.findProfileWithoutCommandsByIDOrActive("")) {
    active = nlohmann::ordered_json{{"id", p->ID}, {"name", p->Name}};
  }
  PrintJsonLine(nlohmann::ordered_json{
      {"readiness", *readiness}, {"state", *state}, {"activeProfile", active}, {"errors", errors}});
  return kExitOk;
}

const CommandRegistration kRegistration{
    Command{"engine",
            "status --config DIR [--models ROOT] [--profile ID] | mic-test|stt-test --config DIR [--wav F] [--models ROOT] "
            "[--device ID] [--seconds N]",
            "print the voice engine's setup readiness checks and its state, or run its microphone or "
            "recognition test",
            RunEngine}};

}  // namespace
}  // namespace ombrel::dev
