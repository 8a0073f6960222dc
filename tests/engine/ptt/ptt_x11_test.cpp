// The manager on the real key state of an X display.
#include <gtest/gtest.h>

#include <string>

#include "base/concurrency/channel.h"
#include "engine/ptt/ptt_manager.h"
#include "platform/input/x11_display.h"

namespace ombrel::ptt {
namespace {

using namespace std::chrono_literals;

TEST(PTTManagerX11Test, XTestKeyPressAndReleaseReachTheManager) {
  if (!testing::X11TestDisplayEnabled()) {
    GTEST_SKIP() << "set OMBREL_TEST_X11=1 with an X display (scripts/with-test-devices)";
  }
  testing::XTestDisplay xtest;
  ASSERT_TRUE(xtest.ok());
  base::Channel<std::string> events(16);
  std::shared_ptr<PTTManager> ptt = NewPTTManager();
  ptt->SetSource("system");
  ptt->OnPress([&](const std::string& s) { events.TrySend("press:" + s); });
  ptt->OnRelease([&](const std::string& s) { events.TrySend("release:" + s); });
  ASSERT_FALSE(ptt->SetBinding("F9"));
  ASSERT_FALSE(ptt->Start());

  xtest.Key(XK_F9, true);
  auto e = events.ReceiveFor(10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "press:system");
  EXPECT_TRUE(ptt->IsPressed());

  xtest.Key(XK_F9, false);
  e = events.ReceiveFor(10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "release:system");
  EXPECT_FALSE(ptt->IsPressed());
  ASSERT_FALSE(ptt->Stop());
}

}  // namespace
}  // namespace ombrel::ptt
