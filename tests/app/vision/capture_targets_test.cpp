// The capture targets on the test display: other programs' visible, titled windows, sorted by
// title, with their process; the own process's windows are left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/vision/capture_targets.h"
#include "engine/vision/x11_test_window.h"

namespace ombrel::app {
namespace {

TEST(CaptureTargets, ListsOtherProgramsTitledWindowsByTitle) {
  if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
  testing::ChildTestWindow beta("Beta target", 10, 10, 80, 60, 0xff0000, 0x0000ff);
  testing::ChildTestWindow alpha("alpha target", 100, 20, 90, 70, 0x00ff00, 0x0000ff);
  testing::ChildTestWindow blank("   ", 200, 10, 50, 50, 0x00ff00, 0x0000ff);
  testing::ChildTestWindow hidden("hidden target", 200, 10, 50, 50, 0x00ff00, 0x0000ff, false);
  auto windows = platform::DesktopWindows::Open();
  ASSERT_TRUE(windows);
  auto list = listCaptureWindowTargets(**windows, static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(list) << list.error().Message();
  auto find = [&](const std::string& title) {
    return std::find_if(list->begin(), list->end(), [&](const captureWindowTarget& t) { return t.Title == title; });
  };
  auto a = find("alpha target"), b = find("Beta target");
  ASSERT_NE(a, list->end());
  ASSERT_NE(b, list->end());
  EXPECT_LT(a - list->begin(), b - list->begin());  // compared in lower case
  EXPECT_EQ(a->ID, std::to_string(alpha.id()));
  EXPECT_EQ(a->HWND, alpha.id());
  EXPECT_EQ(a->Bounds.X, 100);
  EXPECT_EQ(a->Bounds.Width, 90);
  EXPECT_FALSE(a->ExePath.empty());
  EXPECT_EQ(a->ProcessName, a->ExePath.substr(a->ExePath.rfind('/') + 1));
  EXPECT_EQ(find("hidden target"), list->end());
  for (const auto& t : *list) EXPECT_FALSE(t.Title.empty());
  // The same windows seen as this process's own are left out.
  auto own = listCaptureWindowTargets(**windows, static_cast<uint32_t>(alpha.pid()));
  ASSERT_TRUE(own);
  EXPECT_EQ(std::count_if(own->begin(), own->end(), [](const captureWindowTarget& t) { return t.Title == "alpha target"; }), 0);
}

}  // namespace
}  // namespace ombrel::app
