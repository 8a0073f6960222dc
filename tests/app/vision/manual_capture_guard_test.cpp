// The vision service's start-up installs its window hiding as the watcher engine's
// manual-capture guard: a test run that falls back to a screen capture hides the main window
// around it, once the window shell is up.
#include <gtest/gtest.h>

#include "app/vision/vision_desktop_service.h"
#include "engine/vision/watcher/watcher_rig.h"

namespace ombrel::app {
namespace {

using vision::testing::AreaWatcher;

TEST(VisionManualCaptureGuard, ATestRunHidesTheMainWindowAroundItsScreenCapture) {
  vision::testing::Rig rig;
  vision::WatcherEngineOptions o;
  o.capture = rig.screen;
  o.store = std::make_shared<vision::JSONWatcherStore>(rig.profiles, std::filesystem::path());
  o.windowDetector = rig.window;  // no window handle: the region is cut from the screen
  auto engine = std::make_shared<vision::WatcherEngine>(std::move(o));

  VisionDesktopDeps d;
  d.hideWait = std::chrono::milliseconds(0);
  VisionDesktopService service(std::move(d));
  service.setWatcherEngine(engine);
  std::vector<std::string> steps;
  auto test = [&] {
    auto r = engine->TestWatcher(AreaWatcher("w1"), "");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Error, "");
  };

  test();
  EXPECT_TRUE(steps.empty()) << "before the window shell is up nothing is hidden";

  service.startup(base::Context::Background(), {[&] { steps.push_back("hide:" + std::to_string(rig.screen->captures)); },
                                                [&] { steps.push_back("show:" + std::to_string(rig.screen->captures)); }});
  const int before = rig.screen->captures;
  test();
  EXPECT_EQ(steps, (std::vector<std::string>{"hide:" + std::to_string(before), "show:" + std::to_string(before + 1)}))
      << "hidden before the capture, shown after it";
}

}  // namespace
}  // namespace ombrel::app
