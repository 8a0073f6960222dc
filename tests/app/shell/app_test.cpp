// The application object: the working-indicator preview protocol, window toggling and the
// version text.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/shell/app.h"
#include "app/shell/app_test_peer.h"
#include "app/shell/fake_shell_context.h"

namespace ombrel::app {
namespace {

using shell_test::FakeContext;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.SetContext(&ctx);
    app.SetWorkingOverlayPreview([this](bool on) { preview.push_back(on); });
  }
  App app;
  FakeContext ctx;
  std::vector<bool> preview;
};

TEST_F(AppTest, PreviewCallsNeedGrowingRequestNumbers) {
  uint64_t g = app.BeginWorkingOverlayPreview(1);
  EXPECT_EQ(g, 1u);
  app.SetWorkingOverlayPreview(7, g, true);
  EXPECT_EQ(preview.back(), true);
  preview.clear();
  EXPECT_EQ(app.BeginWorkingOverlayPreview(5), 0u);  // older than the Set
  EXPECT_TRUE(preview.empty());
  app.SetWorkingOverlayPreview(7, g, false);  // reuses 7: ignored
  EXPECT_TRUE(preview.empty());
  app.SetWorkingOverlayPreview(8, g + 1, true);  // wrong generation
  EXPECT_TRUE(preview.empty());
  app.EndWorkingOverlayPreview(9);
  EXPECT_EQ(preview, std::vector<bool>{false});
}

TEST_F(AppTest, HidingTheWindowEndsThePreviewAndTellsTheUI) {
  uint64_t g = app.BeginWorkingOverlayPreview(1);
  app.HideWindow();
  EXPECT_EQ(ctx.events, std::vector<std::string>{"ombrel:working-overlay-preview-end"});
  preview.clear();
  app.SetWorkingOverlayPreview(2, g, true);
  EXPECT_TRUE(preview.empty());
  EXPECT_EQ(app.BeginWorkingOverlayPreview(3), 0u);  // hidden: refused, preview switched off
  EXPECT_EQ(preview, std::vector<bool>{false});
}

TEST_F(AppTest, AMinimisedWindowSwitchesThePreviewOff) {
  uint64_t g = app.BeginWorkingOverlayPreview(1);
  ctx.minimised = true;
  preview.clear();
  app.SetWorkingOverlayPreview(2, g, true);
  EXPECT_EQ(preview, std::vector<bool>{false});
}

TEST_F(AppTest, GenerationsWrapToOneNeverZero) {
  EXPECT_EQ(app.BeginWorkingOverlayPreview(1), 1u);
  EXPECT_EQ(app.BeginWorkingOverlayPreview(2), 2u);
  AppTestPeer::SetNextGeneration(app, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(app.BeginWorkingOverlayPreview(3), 1u);
}

TEST_F(AppTest, ToggleRestoresAMinimisedWindowAndOtherwiseFlips) {
  ctx.minimised = true;
  app.ToggleWindow();
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"unminimise", "unminimise", "show"}));
  ctx.calls.clear();
  app.ToggleWindow();
  EXPECT_EQ(ctx.calls, std::vector<std::string>{"hide"});
  ctx.calls.clear();
  app.ToggleWindow();
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"unminimise", "show"}));
}

TEST(AppVersionTest, BlankVersionIsDev) {
  EXPECT_EQ(VersionText("0.46.25"), "0.46.25");
  EXPECT_EQ(VersionText("  0.46.25\n"), "0.46.25");
  EXPECT_EQ(VersionText(" \t"), "0.0.0-dev");
}

TEST(AppQuitTest, QuitWithoutAHandlerDoesNothing) {
  App app;
  app.Quit();
  int n = 0;
  app.setQuitHandler([&] { ++n; });
  app.Quit();
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace ombrel::app
