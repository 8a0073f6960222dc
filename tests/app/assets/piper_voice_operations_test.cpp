// Importing a user's Piper voice through the two file dialogs, and removing it only when no
// engine, setting or profile uses it.
#include <gtest/gtest.h>

#include <deque>

#include "app/assets/piper_voice_operations.h"
#include "engine/tts/voices/imported_voices.h"
#include "platform/shell/shell_context.h"
#include "testing/onnx_builder.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

// Answers the file dialogs in turn and records what they asked.
class DialogShell final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string&, const nlohmann::json&) override {}
  void OnEvent(const std::string&, std::function<void(const nlohmann::json&)>) override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void UnminimiseWindow() override {}
  bool IsWindowMinimised() override { return false; }
  void SetWindowSize(int, int) override {}
  void SetWindowMinSize(int, int) override {}
  void CentreWindow() override {}
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions& o) override { return o.cancel_button; }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions& o) override {
    asked.push_back(o);
    if (answers.empty()) return std::string();
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  std::string URL() override { return {}; }

  std::deque<std::string> answers;
  std::vector<platform::FileDialogOptions> asked;
};

class PiperVoiceOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { tts::replaceImportedVoices({}); }
  void TearDown() override { tts::replaceImportedVoices({}); }

  ombrel::testing::TempDir dir;
  DialogShell shell;
  std::string active, settingsVoice;
  std::vector<std::pair<std::string, std::string>> profiles;
  PiperVoiceOperations ops{{
      [this](const std::function<void(platform::ShellContext&)>& use) {
        use(shell);
        return true;
      },
      dir / "models",
      [this] { return active; },
      [this]() -> std::optional<std::string> { return settingsVoice; },
      [this] { return profiles; },
  }};

  // A two-speaker model and its config, picked through the dialogs.
  std::vector<tts::Voice> Import() {
    const fs::path model = dir / "picked" / "cast.onnx";
    fs::create_directories(model.parent_path());
    ombrel::testing::WriteFile(model, ombrel::testing::onnx::Model(ombrel::testing::onnx::PiperGraph(true)));
    ombrel::testing::WriteFile(dir / "picked" / "cast.onnx.json",
                               R"({"audio":{"sample_rate":22050},"language":{"code":"en_US"},"dataset":"cast",)"
                               R"("num_speakers":2,"speaker_id_map":{"Anna":0,"Cleo":1}})");
    shell.answers = {model.string(), (dir / "picked" / "cast.onnx.json").string()};
    auto voices = ops.ImportPiperVoice();
    EXPECT_TRUE(voices) << voices.error().Message();
    return voices ? *voices : std::vector<tts::Voice>{};
  }
};

TEST_F(PiperVoiceOperationsTest, ImportsThroughTwoDialogsAndACancelImportsNothing) {
  shell.answers = {""};
  auto none = ops.ImportPiperVoice();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(shell.asked.size(), 1u) << "the second dialog never opens";

  shell.asked.clear();
  const std::vector<tts::Voice> voices = Import();
  ASSERT_EQ(voices.size(), 2u);
  ASSERT_EQ(shell.asked.size(), 2u);
  EXPECT_EQ(shell.asked[0].title, "Choose Voice File");
  EXPECT_EQ(shell.asked[0].filters[0].pattern, "*.onnx");
  EXPECT_EQ(shell.asked[1].title, "Choose Matching Settings File");
  EXPECT_EQ(shell.asked[1].default_filename, "cast.onnx.json");
  EXPECT_EQ(fs::path(shell.asked[1].default_directory), dir / "picked");
}

TEST_F(PiperVoiceOperationsTest, RemovalIsRefusedWhileAnySpeakerIsInUse) {
  const std::vector<tts::Voice> voices = Import();
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(ops.RemoveImportedPiperVoice("piper-amy-medium").Message(), "voice is not a user-imported Piper voice");

  active = voices[1].ID;
  EXPECT_EQ(ops.RemoveImportedPiperVoice(voices[0].ID).Message(),
            "cannot remove imported voice while it is the active runtime voice");
  active.clear();
  settingsVoice = " " + voices[0].ID + " ";
  EXPECT_EQ(ops.RemoveImportedPiperVoice(voices[0].ID).Message(),
            "cannot remove imported voice while it is selected in global settings");
  settingsVoice.clear();
  profiles = {{"Other", "piper-amy-medium"}, {"Pilot", voices[1].ID}};
  EXPECT_EQ(ops.RemoveImportedPiperVoice(voices[0].ID).Message(),
            "cannot remove imported voice while it is selected by profile \"Pilot\"");
  profiles.clear();
  ASSERT_FALSE(ops.RemoveImportedPiperVoice(voices[0].ID));
  EXPECT_FALSE(tts::IsImportedPiperVoice(voices[1].ID)) << "the whole import goes";
}

TEST(PiperVoiceOperations, BeforeTheShellImportIsRefused) {
  PiperVoiceOperations ops{{[](const std::function<void(platform::ShellContext&)>&) { return false; }, "models", {}, {}, {}}};
  EXPECT_EQ(ops.ImportPiperVoice().error().Message(), "voice service not started");
}

}  // namespace
}  // namespace ombrel::app
