// The setup readiness report and the engine's model checks: the check order and recovery
// targets, the recogniser choice and its fallback, the running engine's listener and bindings.
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/error_reason.h"
#include "base/formats/json_encoder.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "sherpa/model_rules.h"
#include "testing/test_models.h"
#include "app/voiceengine/voice_engine_harness.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using vetest::Env;
using vetest::FakeProfiles;

void WriteBytes(const fs::path& p, size_t n, char first = 0x08) {
  fs::create_directories(p.parent_path());
  std::string bytes(n, 'x');
  if (n) bytes[0] = first;
  std::ofstream(p, std::ios::binary) << bytes;
}

// A voice's files in the user model root.
void InstallVoice(const fs::path& userRoot, const std::string& id = tts::kDefaultVoiceID) {
  auto voice = tts::GetVoice(id);
  ASSERT_TRUE(voice);
  const fs::path dir = userRoot / "tts" / voice->ID;
  fs::create_directories(dir);
  for (const std::string* f : {&voice->ModelFile, &voice->ModelConfigFile, &voice->TokensFile, &voice->VoicesFile,
                               &voice->VocoderFile}) {
    // A model of plausible size and header: the readiness refuses a damaged one.
    if (!f->empty()) WriteBytes(dir / *f, f->ends_with(".onnx") ? 204800 : 10);
  }
  if (!voice->DataDir.empty()) fs::create_directories(dir / voice->DataDir);
}

// A service over a model root of its own: links to the synthetic test models, with the voice
// activity model and the default voice as each test needs.
class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models_));
    root_ = tmp_ / "models";
    fs::create_directories(root_ / "vad");
    fs::create_directory_symlink(models_.root / "stt", root_ / "stt");
    fs::create_directory_symlink(models_.root / "kws", root_ / "kws");
    fs::copy_file(models_.vad_model, root_ / "vad" / "silero_vad.onnx");
    InstallVoice(tmp_ / "user");
    ombrel::testing::MarkTestModelRoot(root_);
    UseEnv({{kTestModelRootEnv, root_.string()}});
    // This installation's Piper program, which the Piper voices speak through: a stand-in that
    // keeps its contract (text in, 16-bit samples out, exit 0), whatever the voice.
    ombrel::testing::WriteFile(tmp_ / "piper", "#!/bin/sh\ncat >/dev/null\nprintf 'ab'\n");
    fs::permissions(tmp_ / "piper", fs::perms::owner_exec, fs::perm_options::add);
    VoiceEngineServiceTestPeer::piperExe(svc_) = [p = tmp_ / "piper"](const fs::path&) { return p; };
  }
  void UseEnv(std::map<std::string, std::string> env) {
    VoiceEngineServiceTestPeer::wiring(svc_).env = Env(std::move(env));
    VoiceEngineServiceTestPeer::resources(svc_).modelManager = std::make_shared<models::ModelManager>(root_, tmp_ / "user");
  }
  std::shared_ptr<SettingsService> Settings(bool performance, const std::string& sttModel) {
    auto s = std::make_shared<SettingsService>();
    s->startup(base::Context::Background(), tmp_ / "config");
    app::Settings next = s->GetSettings();
    next.Engine.PerformanceMode = performance;
    next.Engine.STTModel = sttModel;
    EXPECT_FALSE(s->UpdateSettings(next));
    return s;
  }
  const SetupCheck& Check(const SetupReadiness& r, const std::string& name) {
    for (const SetupCheck& c : r.Checks) {
      if (c.Name == name) return c;
    }
    static SetupCheck none;
    ADD_FAILURE() << "no check " << name;
    return none;
  }

  ombrel::testing::TestModelPaths models_;
  ombrel::testing::TempDir tmp_;
  fs::path root_;
  VoiceEngineService svc_;
};

TEST_F(ReadinessTest, WithoutAModelManagerOnlySystemIsReported) {
  VoiceEngineServiceTestPeer::resources(svc_).modelManager.reset();
  const SetupReadiness r = svc_.RunChecks();
  EXPECT_FALSE(r.Ready);
  ASSERT_EQ(r.Checks.size(), 1u);
  EXPECT_EQ(r.Checks[0].Name, "System");
  EXPECT_FALSE(r.Checks[0].Passed);
  EXPECT_EQ(r.Checks[0].Detail, "Failed to initialise");
  EXPECT_EQ(r.Checks[0].RecoveryTarget, "settings");
  EXPECT_EQ(svc_.engineStart().ensureVADModelReady().error().Message(), "model manager not initialized");
}

TEST_F(ReadinessTest, TheTestModelRootPassesEveryCheckInOrder) {
  const SetupReadiness r = svc_.RunChecks();
  EXPECT_TRUE(r.Ready);
  std::vector<std::string> names;
  for (const SetupCheck& c : r.Checks) {
    names.push_back(c.Name);
    EXPECT_TRUE(c.Passed) << c.Name << ": " << c.Detail;
    EXPECT_EQ(c.Detail, "Ready");
    EXPECT_EQ(c.RecoveryTarget, "");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"System", "Voice Detection", "Speech Recognition",
                                              "Wake Word Engine", "Voice models"}));
  base::JsonWriter w;
  WriteJson(w, r);
  EXPECT_EQ(*w.Finish(),
            R"({"ready":true,"listenerReady":false,"bindingsReady":false,"checks":[{"name":"System","passed":true,)"
            R"("detail":"Ready"},{"name":"Voice Detection","passed":true,"detail":"Ready"},{"name":"Speech Recognition",)"
            R"("passed":true,"detail":"Ready"},{"name":"Wake Word Engine","passed":true,"detail":"Ready"},)"
            R"({"name":"Voice models","passed":true,"detail":"Ready"}]})");
}

TEST_F(ReadinessTest, WithoutTheTestRootTheSmallModelsFailTheirSizeMinimums) {
  UseEnv({});
  const SetupReadiness r = svc_.RunChecks();
  EXPECT_FALSE(r.Ready);
  EXPECT_TRUE(Check(r, "Voice Detection").Passed);  // the real Silero model
  EXPECT_FALSE(Check(r, "Speech Recognition").Passed);
  EXPECT_FALSE(Check(r, "Wake Word Engine").Passed);
  auto kws = svc_.engineStart().ensureKWSModelsReady();
  ASSERT_FALSE(kws);
  EXPECT_TRUE(kws.error().Message().starts_with("KWS model corrupt or missing: encoder-epoch-13-avg-2-chunk-16-left-64.onnx \u2014 "));
  EXPECT_NE(kws.error().Message().find("minimum 5242880"), std::string::npos);
  // A recogniser folder that is there but holds files below the minimums: the cause is the
  // size, not "missing".
  auto stt = svc_.engineStart().ensureStartupSTTModelsReady();  // the English default, processor-c
  ASSERT_FALSE(stt);
  EXPECT_TRUE(stt.error().Message().starts_with("STT processor processor-c unavailable: STT model corrupt or missing: "))
      << stt.error().Message();
  EXPECT_NE(stt.error().Message().find("is too small"), std::string::npos) << stt.error().Message();
}

// No download provides a wake-word model: while a wake word is listened for, the check says
// where one is placed by hand or to use push-to-talk instead, and leads to no page (the Models
// page has none to offer); with push-to-talk in place of every wake word the model is not
// needed and the check passes.
TEST_F(ReadinessTest, AMissingWakeWordModelFailsTheCheckOnlyWhileAWakeWordIsListenedFor) {
  const fs::path bare = tmp_ / "bare";
  fs::create_directories(bare);
  fs::create_symlink(root_ / "vad", bare / "vad");
  fs::create_symlink(root_ / "stt", bare / "stt");
  ombrel::testing::MarkTestModelRoot(bare);
  UseEnv({{kTestModelRootEnv, bare.string()}});
  VoiceEngineServiceTestPeer::resources(svc_).modelManager = std::make_shared<models::ModelManager>(bare, tmp_ / "user");
  const std::string place = (tmp_ / "user" / "kws").string() + "/";
  const std::string missing = "Missing or corrupt - no download provides it: place a wake-word model in a folder of its "
                              "own in " + place + ", or turn the wake word off and use push-to-talk";
  // Without settings there is no push-to-talk key: Ombrel's own wake word is listened for.
  SetupReadiness r = svc_.RunChecks();
  EXPECT_FALSE(r.Ready);
  const SetupCheck c = Check(r, "Wake Word Engine");
  EXPECT_FALSE(c.Passed);
  EXPECT_EQ(c.Detail, missing);
  EXPECT_EQ(c.RecoveryTarget, "wake-word-model");
  // The start says the same place, never files directly in "kws".
  auto kws = svc_.engineStart().ensureKWSModelsReady();
  ASSERT_FALSE(kws);
  EXPECT_EQ(kws.error().Message(),
            "KWS model folder missing: put the wake-word model's files in a folder of its own in " + place);
  // The window says it in the player's words, from the reason the error carries.
  EXPECT_EQ(base::ReasonOf(kws.error()), kReasonWakeWordModelMissing);

  // The settings' own push-to-talk key ("Mouse 4") stands in for Ombrel's wake word; then the
  // profiles decide: the active one, or with none active any of them.
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService = Settings(false, "");
  auto profiles = std::make_shared<FakeProfiles>();
  VoiceEngineServiceTestPeer::wiring(svc_).profileService = profiles;
  const Profile byWord{.ID = "word", .WakeWord = "Hey Ombrel"};
  const Profile byKey{.ID = "key", .WakeWord = "Hey Ombrel", .PttEnabled = true, .PttBinding = "F9"};
  struct Case {
    const char* what;
    std::vector<Profile> profiles;
    std::string active;
    bool needed;
  } cases[] = {
      {"no profile", {}, "", false},
      {"none active, one on its wake word", {byKey, byWord}, "", true},
      {"the active one on its wake word", {byWord}, "word", true},
      {"the active one on push-to-talk, another on its wake word", {byKey, byWord}, "key", false},
      {"none active, all on push-to-talk", {byKey}, "", false},
  };
  for (const Case& k : cases) {
    profiles->profiles = k.profiles;
    profiles->activeID = k.active;
    r = svc_.RunChecks();
    const SetupCheck w = Check(r, "Wake Word Engine");
    EXPECT_EQ(w.Passed, !k.needed) << k.what;
    EXPECT_EQ(w.Detail, k.needed ? missing : "Not needed - push-to-talk is on") << k.what;
    EXPECT_EQ(w.RecoveryTarget, k.needed ? "wake-word-model" : "") << k.what;
    EXPECT_EQ(r.Ready, !k.needed) << k.what;
  }
}

TEST_F(ReadinessTest, AOneByteVoiceActivityModelFailsVoiceDetection) {
  fs::remove(root_ / "vad" / "silero_vad.onnx");
  WriteBytes(root_ / "vad" / "silero_vad.onnx", 1);
  const SetupReadiness r = svc_.RunChecks();
  EXPECT_FALSE(r.Ready);
  const SetupCheck& c = Check(r, "Voice Detection");
  EXPECT_FALSE(c.Passed);
  EXPECT_EQ(c.Detail, "Missing or corrupt - download it on the Models page");
  EXPECT_EQ(c.RecoveryTarget, "voice-assets");
  EXPECT_TRUE(svc_.engineStart().ensureVADModelReady().error().Message().starts_with(
      "VAD model file missing or invalid: VAD model validation failed: cannot read header from "));
}

TEST_F(ReadinessTest, ATruncatedRecogniserFailsItsCheckAndIsNeverLoaded) {
  const fs::path nemo = tmp_ / "models-cut";
  fs::create_directories(nemo / "stt");
  fs::copy(models_.nemo_dir, nemo / "stt" / models_.nemo_dir.filename(), fs::copy_options::recursive);
  fs::resize_file(nemo / "stt" / models_.nemo_dir.filename() / "encoder.int8.onnx", 1000);
  VoiceEngineServiceTestPeer::wiring(svc_).env = Env({});
  VoiceEngineServiceTestPeer::resources(svc_).modelManager = std::make_shared<models::ModelManager>(nemo, tmp_ / "user");
  auto stt = VoiceEngineServiceTestPeer::ensureSTTModelsReadyForProcessor(svc_, "processor-c");
  ASSERT_FALSE(stt);
  // The folder is there: the cause is the file's size, not "missing".
  EXPECT_TRUE(stt.error().Message().starts_with(
      "STT processor processor-c unavailable: STT model corrupt or missing: encoder.int8.onnx \u2014 "))
      << stt.error().Message();
  EXPECT_NE(stt.error().Message().find("is too small (1000 bytes, minimum 314572800)"), std::string::npos)
      << stt.error().Message();
  // A start that checks before it builds never reaches the recogniser's factory.
  int built = 0;
  VoiceEngineServiceTestPeer::wiring(svc_).startSequence = [&](VoiceEngineService& s, bool,
                                                               const std::string&) -> base::Error {
    auto ready = s.engineStart().ensureStartupSTTModelsReady();
    if (!ready) return ready.error();
    ++built;
    return {};
  };
  base::Error err = svc_.Start();
  EXPECT_EQ(err.Message(), stt.error().Message());
  EXPECT_EQ(base::ReasonOf(err), kReasonSpeechModelDamaged);
  EXPECT_EQ(built, 0);
}

// Under the test model root a truncated model passes the file checks; the recogniser's own
// model rules, which read the whole graph, still refuse it before the speech runtime sees it.
TEST_F(ReadinessTest, ATruncatedTestModelIsStillRefusedBeforeTheRuntime) {
  const fs::path cut = root_ / "cut";
  fs::create_directories(cut);
  const std::vector<std::string> files = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
  for (const std::string& f : files) fs::copy_file(models_.nemo_dir / f, cut / f);
  fs::resize_file(cut / "encoder.int8.onnx", fs::file_size(cut / "encoder.int8.onnx") / 2);
  const ModelFileChecks checks = svc_.engineStart().modelFileChecks();
  EXPECT_FALSE(checks.ensureRequiredFiles(cut, files, kKindSTT));
  EXPECT_TRUE(sherpa::CheckNemoTransducerModel(cut / files[0], cut / files[1], cut / files[2]).error());
  // The factories' voice-activity check runs the runtime's Silero rules after the file checks.
  EXPECT_FALSE(checks.validateSileroVADModel(root_ / "vad" / "silero_vad.onnx"));
  std::string looksLikeSilero(500000, 'x');
  looksLikeSilero[0] = 0x08;
  looksLikeSilero.replace(100, 5, "input");
  ombrel::testing::WriteFile(root_ / "vad" / "fake.onnx", looksLikeSilero);
  EXPECT_FALSE(validateSileroVADModel(root_ / "vad" / "fake.onnx"));
  EXPECT_TRUE(checks.validateSileroVADModel(root_ / "vad" / "fake.onnx"));
}

TEST_F(ReadinessTest, TheRecogniserChoiceAndItsFallback) {
  // Performance mode tests the streaming processor whatever the settings name.
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService = Settings(true, "processor-d");
  auto chosen = svc_.engineStart().ensureStartupSTTModelsReady();
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(chosen->first, "processor-a");
  EXPECT_EQ(chosen->second, root_ / "stt" / models_.streaming_dir.filename());
  // A processor whose files are no models falls back to the language's default.
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService = Settings(false, "processor-d");
  chosen = svc_.engineStart().ensureStartupSTTModelsReady();
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_EQ(chosen->first, "processor-c");
  // No settings: the English default.
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService.reset();
  EXPECT_EQ(svc_.engineStart().ensureStartupSTTModelsReady()->first, "processor-c");

  // Nothing installed: the default failing alone gives its own error; both failing, the joined one.
  VoiceEngineServiceTestPeer::resources(svc_).modelManager = std::make_shared<models::ModelManager>(tmp_ / "empty", tmp_ / "empty-user");
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService = Settings(false, "");
  auto alone = svc_.engineStart().ensureStartupSTTModelsReady();
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().Message().starts_with("STT processor processor-c unavailable: missing [stt/"));
  EXPECT_EQ(alone.error().Message().find("fallback"), std::string::npos);
  EXPECT_EQ(base::ReasonOf(alone.error()), kReasonSpeechModelMissing);
  VoiceEngineServiceTestPeer::wiring(svc_).settingsService = Settings(false, "processor-d");
  auto both = svc_.engineStart().ensureStartupSTTModelsReady();
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().Message().starts_with("STT processor processor-d unavailable: missing ["));
  EXPECT_NE(both.error().Message().find("]; processor-c fallback unavailable: STT processor processor-c unavailable: missing [stt/"),
            std::string::npos)
      << both.error().Message();
}

// A damaged installation without the Piper program: the voices still speak, with the system
// voice, and the check says so and why, by the voices' names.
TEST_F(ReadinessTest, PiperVoicesWithoutTheirProgramSpeakWithTheSystemVoiceAndTheCheckSaysWhy) {
  VoiceEngineServiceTestPeer::piperExe(svc_) = [](const fs::path&) { return fs::path(); };
  const SetupReadiness r = svc_.RunChecks();
  const SetupCheck& voices = Check(r, "Voice models");
  EXPECT_TRUE(voices.Passed);
  EXPECT_TRUE(r.Ready);
  EXPECT_EQ(voices.Detail,
            "Ready - Amy will speak with the system voice: the Piper voice program is missing from this "
            "installation. Reinstall Ombrel to hear this voice.");
  nlohmann::json list = svc_.GetVoices();
  bool seen = false;
  for (const auto& v : list) {
    if (v["id"] != tts::kDefaultVoiceID) continue;
    seen = true;
    EXPECT_EQ(v["speaksWithSystemVoice"], true);
    EXPECT_THAT(v["speechNote"].get<std::string>(), ::testing::HasSubstr("Piper voice program is missing"));
  }
  EXPECT_TRUE(seen);
}

// One rule for a kokoro voice's files: without its voices file it cannot speak, here as in
// the voice list.
TEST_F(ReadinessTest, AKokoroVoiceWithoutItsVoicesFileFailsAsTheVoiceListSays) {
  std::string kokoro;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (kokoro.empty() && v.Engine == "kokoro" && !v.VoicesFile.empty()) kokoro = v.ID;
  }
  ASSERT_FALSE(kokoro.empty());
  InstallVoice(tmp_ / "user", kokoro);
  const tts::Voice voice = *tts::GetVoice(kokoro);
  const SpeechAssembly& assembly = svc_.engineStart().startSpeechAssembly();
  auto speaks = [&assembly](const tts::Voice& v) { return assembly.voiceSpeaks(v); };
  EXPECT_TRUE(evaluateVoiceModels({kokoro}, speaks).passed);
  fs::remove(tmp_ / "user" / "tts" / kokoro / voice.VoicesFile);
  EXPECT_EQ(evaluateVoiceModels({kokoro}, speaks).detail,
            "Corrupted - download the voice again on the Models page (" + voice.Name + ")");
  for (const auto& v : svc_.GetVoices()) {
    if (v["id"] == kokoro) {
      EXPECT_EQ(v["installed"], false);
    }
  }
}

TEST_F(ReadinessTest, VoiceModelsTellMissingFromCorrupted) {
  // A voice with a tokens file of its own, installed and then robbed of it; a Piper voice
  // never installed.
  std::string withTokens, piper;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (withTokens.empty() && !v.TokensFile.empty() && v.Engine != "sapi") withTokens = v.ID;
    if (piper.empty() && v.Engine == "piper" && v.ID != tts::kDefaultVoiceID) piper = v.ID;
  }
  ASSERT_FALSE(withTokens.empty());
  ASSERT_FALSE(piper.empty());
  InstallVoice(tmp_ / "user", withTokens);
  const auto voice = *tts::GetVoice(withTokens);
  const ModelFileChecks checks = readinessModelFileChecks(svc_.engineStart().currentModelCheckOptions());
  const SpeechAssembly& assembly = svc_.engineStart().startSpeechAssembly();
  auto speaks = [&assembly](const tts::Voice& v) { return assembly.voiceSpeaks(v); };
  EXPECT_TRUE(evaluateVoiceModels({withTokens}, speaks).passed);
  fs::remove(tmp_ / "user" / "tts" / withTokens / voice.TokensFile);
  EXPECT_EQ(evaluateVoiceModels({withTokens}, speaks).detail,
            "Corrupted - download the voice again on the Models page (" + voice.Name + ")");
  const std::string both = evaluateVoiceModels({withTokens, piper}, speaks).detail;
  EXPECT_TRUE(both.starts_with("Some missing/corrupted - download the voices again on the Models page (")) << both;
  EXPECT_NE(both.find(voice.Name), std::string::npos) << both;
  EXPECT_NE(both.find(tts::GetVoice(piper)->Name), std::string::npos) << both;
  EXPECT_EQ(both.find(piper), std::string::npos) << "the player reads names, not ids: " << both;

  // A Piper voice without its ".onnx.json" cannot speak: the report says so, in the words and by
  // the rule of the engine start, which falls back to another voice for it.
  const auto amy = *tts::GetVoice(tts::kDefaultVoiceID);
  const fs::path amyDir = tmp_ / "user" / "tts" / amy.ID;
  fs::remove(amyDir / amy.ModelConfigFile);
  const SetupReadiness noConfig = svc_.RunChecks();
  EXPECT_FALSE(noConfig.Ready);
  EXPECT_EQ(Check(noConfig, "Voice models").Detail, "Corrupted - download the voice again on the Models page (Amy)");
  EXPECT_TRUE(checkLocalVoiceFiles(amyDir, amy, checks).err);
  WriteBytes(amyDir / amy.ModelConfigFile, 10, '{');
  EXPECT_TRUE(svc_.RunChecks().Ready);
  EXPECT_FALSE(checkLocalVoiceFiles(amyDir, amy, checks).err);

  // A truncated download: the model is there but is no model.
  WriteBytes(amyDir / amy.ModelFile, 4, 'a');
  const SetupReadiness damaged = svc_.RunChecks();
  EXPECT_FALSE(damaged.Ready);
  EXPECT_EQ(Check(damaged, "Voice models").Detail, "Corrupted - download the voice again on the Models page (Amy)");
  fs::remove_all(amyDir);
  const SetupReadiness r = svc_.RunChecks();
  EXPECT_FALSE(r.Ready);
  EXPECT_EQ(Check(r, "Voice models").Detail, "Missing - download the voice on the Models page (Amy)");
  EXPECT_EQ(Check(r, "Voice models").RecoveryTarget, "voice-assets");
}

TEST_F(ReadinessTest, AnActiveProfileWithoutBindingsIsNotReady) {
  SetupReadiness idle = svc_.GetSetupReadiness();
  EXPECT_TRUE(idle.Ready);
  EXPECT_EQ(idle.Checks.size(), 5u);
  EXPECT_FALSE(idle.ListenerReady);

  std::shared_ptr<engine::Pipeline> p =
      engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  auto t = p->BeginProfileConfigurationTransition();
  engine::PipelineProfileConfiguration cfg;
  cfg.ProfileID = " p1 ";
  ASSERT_TRUE(p->ApplyProfileConfiguration(t, cfg));
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc_).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(svc_, p);
  }
  const SetupReadiness r = svc_.GetSetupReadiness();
  EXPECT_FALSE(r.Ready);
  EXPECT_EQ(r.ActiveProfileID, "p1");
  EXPECT_FALSE(r.BindingsReady);
  ASSERT_EQ(r.Checks.size(), 6u);
  EXPECT_EQ(r.Checks[5].Name, "Bindings");
  EXPECT_EQ(r.Checks[5].Detail, "Active profile has no executable bindings");
  EXPECT_EQ(r.Checks[5].RecoveryTarget, "profiles");
  // RunChecks never looks at the engine.
  EXPECT_EQ(svc_.RunChecks().Checks.size(), 5u);
}

TEST_F(ReadinessTest, TheActiveProfilesVoiceIsChecked) {
  auto profiles = std::make_shared<FakeProfiles>();
  std::string other;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (v.Engine == "piper" && v.ID != tts::kDefaultVoiceID) other = v.ID;
  }
  profiles->profiles.push_back({.ID = "p1", .VoiceID = " " + other + " "});
  profiles->profiles.push_back({.ID = "p2", .VoiceID = "no-such-voice"});
  profiles->activeID = "p1";
  VoiceEngineServiceTestPeer::wiring(svc_).profileService = profiles;
  EXPECT_EQ(svc_.engineStart().startupVoiceModelIDs(), (std::vector<std::string>{tts::kDefaultVoiceID, other}));
  EXPECT_FALSE(svc_.RunChecks().Ready);
  profiles->activeID = "p2";
  EXPECT_EQ(svc_.engineStart().startupVoiceModelIDs(), (std::vector<std::string>{tts::kDefaultVoiceID}));
  EXPECT_TRUE(svc_.RunChecks().Ready);
}

}  // namespace
}  // namespace ombrel::app
