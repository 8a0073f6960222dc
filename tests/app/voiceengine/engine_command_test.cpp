// ombrel-dev engine status over a configuration folder and a model root.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/tts/voices/voice_catalogue.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(EngineCommandTest, StatusPrintsTheReadinessChecksAndTheState) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  const fs::path config = dir.path() / "config";
  // The default voice in the user's model folder: a model of plausible size and header, since
  // the readiness refuses a damaged one.
  auto voice = tts::GetVoice(tts::kDefaultVoiceID);
  ASSERT_TRUE(voice);
  fs::create_directories(config / "models" / "tts" / voice->ID);
  std::string model(204800, 'x');
  model[0] = 0x08;
  ombrel::testing::WriteFile(config / "models" / "tts" / voice->ID / voice->ModelFile, model);
  // Its config beside it: without it the voice cannot speak, and the readiness says so.
  ombrel::testing::WriteFile(config / "models" / "tts" / voice->ID / voice->ModelConfigFile, R"({"audio":{}})");

  const auto entries = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(config)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<fs::path> before = entries();

  const std::vector<std::string> args = {"engine", "status", "--config", config.string(), "--models",
                                         models.root.string()};
  auto accepted = ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", models.root.string()}});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  // A report makes nothing in the folder it reports on (no model folders, no settings file).
  EXPECT_EQ(entries(), before);
  ASSERT_EQ(accepted.lines.size(), 1u);
  json out = json::parse(accepted.lines[0]);
  EXPECT_EQ(out["readiness"]["ready"], true) << out.dump();
  EXPECT_EQ(out["readiness"]["checks"].size(), 5u);
  EXPECT_EQ(out["state"]["state"], "idle");
  EXPECT_TRUE(out["errors"].empty());
  EXPECT_TRUE(out["activeProfile"].is_null()) << out.dump();

  // Without the test root the small models fail their size minimums.
  auto refused = ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", ""}});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  out = json::parse(refused.lines.at(0));
  EXPECT_EQ(out["readiness"]["ready"], false);
  EXPECT_EQ(out["readiness"]["checks"][2]["name"], "Speech Recognition");
  EXPECT_EQ(out["readiness"]["checks"][2]["passed"], false);
  EXPECT_NE(out["errors"]["Speech Recognition"].get<std::string>().find("encoder.int8.onnx"), std::string::npos);
  // The wake-word model, too small as well, is not needed on the settings' push-to-talk key.
  EXPECT_EQ(out["readiness"]["checks"][3]["detail"], "Not needed - push-to-talk is on");
  EXPECT_FALSE(out["errors"].contains("Wake Word Engine")) << out.dump();
  // Ombrel's own wake word on (no push-to-talk key): needed, and its failure named.
  ombrel::testing::WriteFile(config / "settings.json", R"({"input":{"pttKey":""}})");
  out = json::parse(ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", ""}}).lines.at(0));
  EXPECT_EQ(out["readiness"]["checks"][3]["passed"], false);
  EXPECT_NE(out["errors"]["Wake Word Engine"].get<std::string>().find("minimum 5242880"), std::string::npos) << out.dump();

  // The settings' push-to-talk key again, but the active profile listens for its own wake word:
  // the profiles are read as the program reads them, so the model is needed, as the program says.
  ombrel::testing::WriteFile(config / "settings.json", R"({"input":{"pttKey":"Mouse 4"}})");
  ombrel::testing::WriteFile(config / "profiles.json", R"({"version":10,"profiles":[)"
                             R"({"id":"p1","name":"Mine","gameId":"custom","game":"Mine","active":true,)"
                             R"("wakeWord":"hey ship","pttEnabled":false}]})");
  out = json::parse(ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", ""}}).lines.at(0));
  EXPECT_EQ(out["readiness"]["checks"][3]["passed"], false) << out.dump();
  EXPECT_NE(out["readiness"]["checks"][3]["detail"], "Not needed - push-to-talk is on") << out.dump();
  EXPECT_TRUE(out["errors"].contains("Wake Word Engine")) << out.dump();
  // The program keeps the active profile in memory only: a start over the folder has none.
  EXPECT_TRUE(out["activeProfile"].is_null()) << out.dump();
  // A failed voice check is named among the errors too.
  fs::remove(config / "models" / "tts" / voice->ID / voice->ModelConfigFile);
  out = json::parse(ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", models.root.string()}}).lines.at(0));
  EXPECT_EQ(out["errors"]["Voice models"], "Corrupted - download the voice again on the Models page (Amy)") << out.dump();

  // As the program reports while a profile is active: that profile's voice is checked too.
  ombrel::testing::WriteFile(config / "profiles.json", R"({"version":10,"profiles":[)"
                             R"({"id":"p1","name":"Mine","gameId":"custom","game":"Mine",)"
                             R"("voiceId":"piper-ryan-medium"}]})");
  std::vector<std::string> withProfile = args;
  withProfile.insert(withProfile.end(), {"--profile", "p1"});
  ombrel::testing::WriteFile(config / "models" / "tts" / voice->ID / voice->ModelConfigFile, R"({"audio":{}})");
  out = json::parse(ombrel::testing::RunOmbrelDev(args, {{"OMBREL_TEST_MODEL_ROOT", models.root.string()}}).lines.at(0));
  EXPECT_FALSE(out["errors"].contains("Voice models")) << out.dump();
  auto active = ombrel::testing::RunOmbrelDev(withProfile, {{"OMBREL_TEST_MODEL_ROOT", models.root.string()}});
  ASSERT_EQ(active.exit_code, 0) << active.err;
  out = json::parse(active.lines.at(0));
  EXPECT_EQ(out["activeProfile"], (json{{"id", "p1"}, {"name", "Mine"}}));
  EXPECT_TRUE(out["errors"].contains("Voice models")) << out.dump();
  withProfile.back() = "nope";
  auto unknown = ombrel::testing::RunOmbrelDev(withProfile);
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("profile not found: nope"), std::string::npos) << unknown.err;

  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"engine", "status"}).exit_code, 2);
  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"engine", "start", "--config", config.string()}).exit_code, 2);
}

// A --config that names a file is no configuration folder: said, not reported as a fresh one.
TEST(EngineCommandTest, AConfigThatIsAFileIsRefusedByEverySubcommand) {
  ombrel::testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ombrel::testing::WriteFile(file, "{}");
  for (const char* sub : {"status", "mic-test", "stt-test"}) {
    auto run = ombrel::testing::RunOmbrelDev({"engine", sub, "--config", file.string()});
    EXPECT_EQ(run.exit_code, 2) << sub << ": " << run.err;
    EXPECT_NE(run.err.find("not a folder"), std::string::npos) << sub << ": " << run.err;
    EXPECT_TRUE(run.lines.empty()) << sub;
  }
}

}  // namespace
}  // namespace ombrel::app
