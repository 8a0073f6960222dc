// A broken X connection is an error of that connection alone. The test breaks every X
// connection of its own process by shutting its socket down (what the process sees when the
// server drops it): Xlib's own handling would end the process at the next request. Each
// back-end then reports the break once and opens a new connection for the next call; the window
// listing opens it at once and answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "engine/vision/screen_capture.h"
#include "engine/vision/x11_test_window.h"
#include "platform/capture/capture_backend.h"
#include "platform/capture/x11_user_idle.h"
#include "platform/desktop/x11_windows.h"
#include "platform/input/input_synth.h"
#include "platform/x11/x11_errors.h"
#include "testing/ombrel_dev.h"

namespace ombrel::vision {
namespace {

namespace cap = platform::capture;

// The descriptors of this process's connections to an X server's local socket.
std::vector<int> XSockets() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (e->d_name[0] == '.' || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sun_family != AF_UNIX) continue;
    // An abstract name starts with a zero byte.
    const std::string path(peer.sun_path + (peer.sun_path[0] == '\0' ? 1 : 0));
    if (path.rfind("/tmp/.X11-unix/X", 0) == 0) out.push_back(fd);
  }
  ::closedir(dir);
  return out;
}

int BreakXConnections() {
  const std::vector<int> fds = XSockets();
  for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  return static_cast<int>(fds.size());
}

TEST(X11ConnectionLoss, EachBackEndReportsTheBreakAndConnectsAgain) {
  if (!testing::VisionX11Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
  testing::ChildTestWindow window("connection loss", 40, 50, 200, 100, 0xff0000, 0x0000ff);
  ASSERT_NE(window.id(), 0u);
  auto screen = NewX11ScreenCaptureProvider();
  ASSERT_TRUE(screen) << screen.error().Message();
  auto windows = cap::OpenX11WindowCapture();
  auto grab = cap::OpenX11Grab();
  auto idle = cap::OpenX11IdleClock();
  auto synth = platform::NewX11InputSynth();
  auto desktop = platform::DesktopWindows::Open();
  ASSERT_TRUE(windows && grab && idle && synth && desktop);
  ASSERT_TRUE((*screen)->CaptureRegionImage({40, 50, 200, 100}));
  ASSERT_TRUE((*windows)->Geometry(window.id()));
  ASSERT_TRUE((*grab)->Grab(0, 0, 10, 10));
  ASSERT_TRUE((*idle)->Idle());
  ASSERT_FALSE((*synth)->MouseUp(platform::MouseButton::Left));
  ASSERT_TRUE((*desktop)->List());

  ASSERT_GE(BreakXConnections(), 6);

  // The call that meets the break fails with it; the next one is served on a new connection.
  auto lost = [](const base::Error& err) { return base::Is(err, platform::XConnectionLostError()); };
  auto geometry = (*windows)->Geometry(window.id());
  ASSERT_FALSE(geometry);
  EXPECT_TRUE(lost(geometry.error())) << geometry.error().Message();
  auto again = (*windows)->Geometry(window.id());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->width, 200);

  auto grabbed = (*grab)->Grab(0, 0, 10, 10);
  ASSERT_FALSE(grabbed);
  EXPECT_TRUE(lost(grabbed.error())) << grabbed.error().Message();
  EXPECT_TRUE((*grab)->Grab(0, 0, 10, 10));

  auto idleFor = (*idle)->Idle();
  ASSERT_FALSE(idleFor);
  EXPECT_TRUE(lost(idleFor.error())) << idleFor.error().Message();
  EXPECT_TRUE((*idle)->Idle());

  base::Error input = (*synth)->MouseUp(platform::MouseButton::Left);
  EXPECT_TRUE(lost(input)) << input.Message();
  EXPECT_FALSE((*synth)->MouseUp(platform::MouseButton::Left));

  // The window list the game watcher polls: the call that meets the break opens the connection
  // again and answers from it.
  auto relisted = (*desktop)->List();
  ASSERT_TRUE(relisted) << relisted.error().Message();
  bool found = false;
  for (const auto& w : *relisted) found = found || w.id == window.id();
  EXPECT_TRUE(found) << "the test window is on the desktop again";
  EXPECT_TRUE((*desktop)->Active());

  // The duplication's lost device is made again within the call, on a new connection.
  auto region = (*screen)->CaptureRegionImage({40, 50, 200, 100});
  ASSERT_TRUE(region) << region.error().Message();
  EXPECT_EQ(region->Width, 200);
  EXPECT_EQ((*screen)->UnavailableReason(), "");
}

}  // namespace
}  // namespace ombrel::vision
