// Whether a voice can speak gets one answer: the readiness report, the engine start's speech
// step, the voice list and `ombrel-dev engine status` over the same folder, for each state a
// voice folder can be in.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/settings/settings_service.h"
#include "app/voiceengine/service_assembly.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/start/readiness.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/tts/piper_engine.h"
#include "engine/tts/sapi_engine.h"
#include "engine/tts/voice_catalogue.h"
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

// Every file of the voice, of plausible size and header, though none is a model the runtime
// loads.
void InstallVoice(const fs::path& userRoot, const tts::Voice& voice) {
  const fs::path dir = userRoot / "tts" / (voice.StorageID.empty() ? voice.ID : voice.StorageID);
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
};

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
    auto svc = NewVoiceEngineService(std::move(parts));
    VoiceEngineServiceTestPeer::wiring(*svc).env = vetest::Env({{kTestModelRootEnv, models.root.string()}});
    // The program the tool finds beside itself.
    const fs::path program = row.program ? fs::path(OMBREL_BINARY_DIR "/bin/piper/piper") : fs::path();
    VoiceEngineServiceTestPeer::piperExe(*svc) = [program](const fs::path&) { return program; };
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
    if (!row.program || row.voice != amy) continue;
    auto status = ombrel::testing::RunOmbrelDev(
        {"engine", "status", "--config", config.string(), "--models", models.root.string()},
        {{kTestModelRootEnv, models.root.string()}});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const json out = json::parse(status.lines.at(0));
    for (const json& c : out["readiness"]["checks"]) {
      if (c["name"] != kCheckVoiceModels) continue;
      EXPECT_EQ(c["passed"], check.Passed) << c.dump();
      EXPECT_EQ(c["detail"], check.Detail) << c.dump();
    }
  }
}

}  // namespace
}  // namespace ombrel::app
