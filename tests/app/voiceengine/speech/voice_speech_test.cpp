// Whether a voice can speak gets one answer: the readiness report, the engine start's speech
// step, the voice list and `ombrel-dev engine status` over the same folder, for each state a
// voice folder can be in.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/settings/settings_service.h"
#include "app/voiceengine/service_assembly.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/start/readiness.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/models/model_manager.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void WriteBytes(const fs::path& p, size_t n, char first = 0x08) {
  fs::create_directories(p.parent_path());
  std::string bytes(n, 'x');
  if (n) bytes[0] = first;
  std::ofstream(p, std::ios::binary) << bytes;
}

// A Piper voice the shipped program speaks (tools/testmodels/make_piper_voice.py); for another
// voice every file, of plausible size and header, though none is a model the runtime loads.
void InstallVoice(const fs::path& userRoot, const tts::Voice& voice) {
  const fs::path dir = userRoot / "tts" / (voice.StorageID.empty() ? voice.ID : voice.StorageID);
  if (voice.Engine == "piper") {
    fs::create_directories(dir);
    const std::string make = "/usr/bin/python3 '" +
                             (ombrel::testing::SourceDir() / "tools/testmodels/make_piper_voice.py").string() +
                             "' '" + dir.string() + "' '" + fs::path(voice.ModelFile).stem().string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    return;
  }
  for (const std::string* f : {&voice.ModelFile, &voice.ModelConfigFile, &voice.TokensFile, &voice.VoicesFile,
                               &voice.VocoderFile}) {
    if (!f->empty()) WriteBytes(dir / *f, f->ends_with(".onnx") ? 204800 : 10, f->ends_with(".json") ? '{' : 0x08);
  }
  if (!voice.DataDir.empty()) fs::create_directories(dir / voice.DataDir);
}

std::string KokoroVoice() {
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (v.Engine == "kokoro" && !v.VoicesFile.empty()) return v.ID;
  }
  return "";
}

enum class Speaks { kItself, kSystemVoice, kNot };

struct Row {
  const char* state;
  std::string voice;  // the active profile's voice, besides the default one
  std::function<void(const fs::path& dir, const tts::Voice&)> damage;
  bool program = true;  // the Piper program is there
  Speaks speaks;
  const char* detail;  // the "Voice models" check's detail begins with it
  bool executable = true;  // the Piper program may be run
};

constexpr char kDoesNotSpeak[] =
    "Ready - Amy will speak with the system voice: the voice model does not load (a damaged download).";

TEST(VoiceSpeechTest, ReadinessTheStartTheVoiceListAndEngineStatusAgreeOnEveryVoiceFolderState) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  const std::string amy = tts::kDefaultVoiceID;
  const std::string kokoro = KokoroVoice();
  ASSERT_FALSE(kokoro.empty());
  const std::vector<Row> rows = {
      {"complete", amy, nullptr, true, Speaks::kItself, "Ready"},
      {"model file missing", amy, [](const fs::path& d, const tts::Voice& v) { fs::remove(d / v.ModelFile); }, true,
       Speaks::kNot, "Missing - download the voice on the Models page (Amy)"},
      {"config missing", amy,
       [](const fs::path& d, const tts::Voice& v) { fs::remove(d / v.ModelConfigFile); }, true, Speaks::kNot,
       "Corrupted - download the voice again on the Models page (Amy)"},
      {"model too small", amy, [](const fs::path& d, const tts::Voice& v) { WriteBytes(d / v.ModelFile, 4, 'a'); },
       true, Speaks::kNot, "Corrupted - download the voice again on the Models page (Amy)"},
      {"program missing", amy, nullptr, false, Speaks::kSystemVoice,
       "Ready - Amy will speak with the system voice: the Piper voice program is missing"},
      {"program not executable", amy, nullptr, true, Speaks::kSystemVoice,
       "Ready - Amy will speak with the system voice: the Piper voice program is missing", false},
      // The files pass their checks, but the program does not speak them: the engine would stop
      // at its start (a linked model) or fail every utterance.
      {"model is a link", amy,
       [](const fs::path& d, const tts::Voice& v) {
         fs::rename(d / v.ModelFile, d / "elsewhere.onnx");
         fs::create_symlink(d / "elsewhere.onnx", d / v.ModelFile);
       },
       true, Speaks::kSystemVoice, kDoesNotSpeak},
      {"model cut short", amy,
       [](const fs::path& d, const tts::Voice& v) { fs::resize_file(d / v.ModelFile, fs::file_size(d / v.ModelFile) / 2); },
       true, Speaks::kSystemVoice, kDoesNotSpeak},
      {"model of another kind", amy,
       [](const fs::path& d, const tts::Voice& v) {
         fs::copy_file(ombrel::testing::SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx", d / v.ModelFile,
                       fs::copy_options::overwrite_existing);
       },
       true, Speaks::kSystemVoice, kDoesNotSpeak},
      {"config not JSON", amy,
       [](const fs::path& d, const tts::Voice& v) { std::ofstream(d / v.ModelConfigFile) << "{not json"; }, true,
       Speaks::kSystemVoice, kDoesNotSpeak},
      {"kokoro voices file missing", kokoro,
       [](const fs::path& d, const tts::Voice& v) { fs::remove(d / v.VoicesFile); }, true, Speaks::kNot,
       "Corrupted - download the voice again on the Models page ("},
      // Every file passes its checks, but none is a model: the runtime refuses to load it.
      {"kokoro fails to load", kokoro, nullptr, true, Speaks::kSystemVoice, "Ready - "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    ombrel::testing::TempDir tmp;
    const fs::path config = tmp.path() / "config";
    const tts::Voice voice = *tts::GetVoice(row.voice);
    InstallVoice(config / "models", *tts::GetVoice(amy));
    if (row.voice != amy) InstallVoice(config / "models", voice);
    if (row.damage) row.damage(config / "models" / "tts" / (voice.StorageID.empty() ? voice.ID : voice.StorageID), voice);

    // The synthetic voice is far below the size minimums: its root is exempted as a test root.
    ombrel::testing::MarkTestModelRoot(config / "models");
    const std::string testRoot = (config / "models").string();

    auto settings = std::make_shared<SettingsService>();
    settings->startupReadOnly(base::Context::Background(), config);
    auto profiles = std::make_shared<vetest::FakeProfiles>();
    Profile p;
    p.ID = "p1";
    p.Name = "Mine";
    p.VoiceID = voice.ID;
    profiles->profiles = {p};
    profiles->activeID = "p1";
    VoiceEngineAssembly parts;
    parts.hosts.settingsService = settings;
    parts.hosts.profileService = profiles;
    parts.configDir = config;
    parts.modelRoot = models.root;
    parts.readOnly = true;
    parts.nullAudio = true;
    parts.seams.env = vetest::Env({{kTestModelRootEnv, testRoot}});
    // The program the tool finds beside itself.
    fs::path program = row.program ? fs::path(OMBREL_BINARY_DIR "/bin/piper/piper") : fs::path();
    if (!row.executable) {
      fs::copy_file(program, tmp.path() / "piper");
      fs::permissions(tmp.path() / "piper", fs::perms::owner_read | fs::perms::owner_write);
      program = tmp.path() / "piper";
    }
    parts.seams.piperProgram = [program](const fs::path&) { return program; };
    auto svc = NewVoiceEngineService(std::move(parts));
    ASSERT_FALSE(svc->startup(nullptr));

    // The readiness report.
    SetupCheck check;
    for (const SetupCheck& c : svc->RunChecks().Checks) {
      if (c.Name == kCheckVoiceModels) check = c;
    }
    EXPECT_EQ(check.Passed, row.speaks != Speaks::kNot) << check.Detail;
    EXPECT_TRUE(check.Detail.starts_with(row.detail)) << check.Detail;

    // The engine start's speech step.
    SpeechAssembly& assembly = svc->engineStart().startSpeechAssembly();
    auto built = svc->engineStart().startComponentFactories().newStartTTSEngine(&assembly, &voice);
    if (row.speaks == Speaks::kNot) {
      EXPECT_FALSE(built) << "the start gives way to another voice for one that cannot speak";
    } else {
      ASSERT_TRUE(built) << built.error().Message();
      const bool system = std::dynamic_pointer_cast<tts::SAPIEngine>(*built) != nullptr;
      EXPECT_EQ(system, row.speaks == Speaks::kSystemVoice);
      static_cast<void>((*built)->Stop());
    }

    // The voice list.
    bool listed = false;
    for (const json& v : svc->GetVoices()) {
      if (v["id"] != voice.ID) continue;
      listed = true;
      EXPECT_EQ(v["installed"], row.speaks != Speaks::kNot) << v.dump();
      EXPECT_EQ(v["speaksWithSystemVoice"], row.speaks == Speaks::kSystemVoice) << v.dump();
      EXPECT_EQ(v["speechNote"].get<std::string>().starts_with("Speaks with the system voice: "),
                row.speaks == Speaks::kSystemVoice)
          << v.dump();
    }
    EXPECT_TRUE(listed);

    // The developer tool over the same folder. It finds the build's own Piper program beside
    // it, so a folder without one cannot be shown to it; and which profile is active lives in
    // the program's memory, not in the folder, so the tool checks the default voice only.
    if (!row.program || !row.executable || row.voice != amy) continue;
    auto status = ombrel::testing::RunOmbrelDev(
        {"engine", "status", "--config", config.string(), "--models", models.root.string()},
        {{kTestModelRootEnv, testRoot}});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const json out = json::parse(status.lines.at(0));
    for (const json& c : out["readiness"]["checks"]) {
      if (c["name"] != kCheckVoiceModels) continue;
      EXPECT_EQ(c["passed"], check.Passed) << c.dump();
      EXPECT_EQ(c["detail"], check.Detail) << c.dump();
    }
  }
}

// A Piper program that hangs as a hung process does (its pipes open, reading nothing, a child
// holding them too) is not waited for as an utterance is: it is ended, and the voice speaks
// with the system voice for a reason of its own, not as a damaged download. The next voice is
// not waited for again: the voice list asks about every installed voice.
TEST(VoiceSpeechTest, AHangingPiperProgramIsEndedAndItsVoiceSpeaksWithTheSystemVoiceSayingWhy) {
  ombrel::testing::TempDir tmp;
  const tts::Voice amy = *tts::GetVoice(tts::kDefaultVoiceID);
  const tts::Voice ryan = *tts::GetVoice("piper-ryan-medium");
  InstallVoice(tmp.path() / "user", amy);
  InstallVoice(tmp.path() / "user", ryan);
  const fs::path pids = tmp.path() / "pids";
  const fs::path program = tmp.path() / "piper";
  std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << pids.string() << "'\nsleep 600 &\necho $! >> '"
                         << pids.string() << "'\nwait\n";
  fs::permissions(program, fs::perms::owner_all);
  models::ModelManager models(tmp.path() / "bundled", tmp.path() / "user", CatalogueVoiceLookup());
  SpeechAssemblyInputs in;
  in.models = &models;
  in.piperExe = [program](const fs::path&) { return program; };
  in.checks.ensureRequiredFiles = [](const fs::path&, const std::vector<std::string>&, std::string_view) {
    return base::Error();
  };
  SpeechAssembly assembly(std::move(in));

  const voiceSpeech speech = assembly.voiceSpeaks(amy);
  EXPECT_TRUE(speech.speaks());
  EXPECT_EQ(speech.cause, systemVoiceCause::kPiperProgramHangs) << speech.loadError.Message();
  EXPECT_EQ(systemVoiceReason(speech.cause, 1),
            "the Piper voice program did not answer within 5 seconds. Restart Ombrel to try this voice again.");
  EXPECT_TRUE(std::dynamic_pointer_cast<tts::SAPIEngine>(assembly.buildTTSEngineWithOptions(amy, {})))
      << "a voice whose program hangs would wait out every utterance";
  EXPECT_EQ(assembly.voiceSpeaks(ryan).cause, systemVoiceCause::kPiperProgramHangs);
  std::ifstream in_pids(pids);
  int pid = 0, count = 0;
  while (in_pids >> pid) {
    ++count;
    // Gone, or a zombie its new parent has not reaped yet. A process sent SIGKILL may still be
    // on its way out for a moment on a loaded machine: only one that stays is a fault.
    auto ended = [pid](std::string* line) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      line->clear();
      std::getline(stat, *line);
      const size_t state = line->rfind(") ");
      return line->empty() || (state != std::string::npos && (*line)[state + 2] == 'Z');
    };
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!ended(&line) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended(&line)) << "process " << pid << " of the hung program outlived the probe: " << line;
  }
  EXPECT_EQ(count, 2) << "the hung program was started again for the next voice";
}

// Speech past the output limit is refused in the player's words, as the system voice refuses it.
TEST(VoiceSpeechTest, TheShippedPiperProgramRefusesATextTooLongToSpeakInWords) {
  ombrel::testing::TempDir tmp;
  const tts::Voice amy = *tts::GetVoice(tts::kDefaultVoiceID);
  InstallVoice(tmp.path(), amy);
  tts::PiperCLI piper(nullptr, OMBREL_BINARY_DIR "/bin/piper/piper", tmp.path() / "tts" / amy.ID / amy.ModelFile,
                      amy.SampleRate);
  ASSERT_FALSE(piper.Start());
  std::string wall;
  while (wall.size() < 900000) wall += "gear down shields up ";
  auto refused = piper.SynthesizeContext(base::Context::Background(), wall, amy.ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the text is too long to speak: its speech exceeds 25 minutes");
}

// The answer is kept for the files as they stand: a model overwritten in place with bytes of the
// same length, its modification time put back (a copy that keeps times), is asked about again.
TEST(VoiceSpeechTest, AVoiceAskedAgainAfterItsModelIsOverwrittenKeepingSizeAndTimeIsProbedAgain) {
  ombrel::testing::TempDir tmp;
  const tts::Voice amy = *tts::GetVoice(tts::kDefaultVoiceID);
  InstallVoice(tmp.path(), amy);
  const fs::path dir = tmp.path() / "tts" / amy.ID;
  const fs::path program = OMBREL_BINARY_DIR "/bin/piper/piper";
  base::Error first = probePiperVoiceSpeaks(program, amy, dir);
  ASSERT_FALSE(first) << first.Message();

  const fs::path model = dir / amy.ModelFile;
  const auto time = fs::last_write_time(model);
  const auto size = fs::file_size(model);
  {
    std::fstream f(model, std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(size, '\0').data(), static_cast<std::streamsize>(size));
  }
  fs::last_write_time(model, time);
  ASSERT_EQ(fs::file_size(model), size);
  EXPECT_TRUE(probePiperVoiceSpeaks(program, amy, dir)) << "the first answer was kept for a changed model";
}

// A preview engine is kept between previews; one built while the voice spoke as itself is not
// kept once its model is damaged, nor one built while it could not once it is repaired.
TEST(VoiceSpeechTest, AKeptPreviewEngineIsBuiltAgainWhenTheVoiceSpeaksOtherwise) {
  ombrel::testing::TempDir tmp;
  const fs::path config = tmp.path() / "config";
  const tts::Voice amy = *tts::GetVoice(tts::kDefaultVoiceID);
  InstallVoice(config / "models", amy);
  ombrel::testing::MarkTestModelRoot(config / "models");
  auto settings = std::make_shared<SettingsService>();
  settings->startupReadOnly(base::Context::Background(), config);
  VoiceEngineAssembly parts;
  parts.hosts.settingsService = settings;
  parts.hosts.profileService = std::make_shared<vetest::FakeProfiles>();
  parts.configDir = config;
  parts.modelRoot = tmp.path() / "bundled";
  parts.readOnly = true;
  parts.nullAudio = true;
  parts.seams.env = vetest::Env({{kTestModelRootEnv, (config / "models").string()}});
  parts.seams.piperProgram = [](const fs::path&) { return fs::path(OMBREL_BINARY_DIR "/bin/piper/piper"); };
  auto svc = NewVoiceEngineService(std::move(parts));
  ASSERT_FALSE(svc->startup(nullptr));
  auto preview = [&] {
    auto engine = svc->speech().getPreviewEngineForRequest(base::Context::Background(), 0, amy.ID);
    EXPECT_TRUE(engine) << engine.error().Message();
    return engine ? *engine : nullptr;
  };
  EXPECT_TRUE(std::dynamic_pointer_cast<tts::PiperCLI>(preview()));
  const fs::path model = config / "models" / "tts" / amy.ID / amy.ModelFile;
  const auto size = fs::file_size(model);
  fs::resize_file(model, size / 2);
  EXPECT_TRUE(std::dynamic_pointer_cast<tts::SAPIEngine>(preview())) << "the Piper engine of the whole model was kept";
  fs::remove(model);
  InstallVoice(config / "models", amy);
  EXPECT_TRUE(std::dynamic_pointer_cast<tts::PiperCLI>(preview())) << "the system voice was kept for a repaired voice";
}

}  // namespace
}  // namespace ombrel::app
