// The process's one X error handler on the test display: an error goes to the trap that was
// open on its connection when its request was sent, not to another connection's trap, not to a
// request sent before the trap; one that no trap claims ends nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_errors.h"
// Last: Xlib's macros (Status, Success, None) would break the records above.
#include <X11/Xlib.h>

namespace ombrel::platform {
namespace {

constexpr Window kNoSuchWindow = 0x3fffff0;

bool Enabled() {
  const char* v = std::getenv("OMBREL_TEST_X11");
  return v != nullptr && v[0] == '1';
}

// A request that fails with BadWindow.
void Fail(Display* d) { XUnmapWindow(d, kNoSuchWindow); }

TEST(XErrorTrap, EachErrorGoesToTheTrapOfItsRequest) {
  if (!Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
  InstallXErrorHandler();
  Display* a = XOpenDisplay(nullptr);
  Display* b = XOpenDisplay(nullptr);
  ASSERT_TRUE(a && b);
  {
    XErrorTrap onA(a), onB(b);
    Fail(a);
    base::Error err = onA.Check();
    ASSERT_TRUE(err);
    const auto* x = base::As<XRequestError>(err);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->code(), BadWindow);
    EXPECT_FALSE(onB.Check());  // the other connection's trap saw nothing
    EXPECT_FALSE(onA.Check());  // given once
  }
  // Sent before the trap opened: not the trap's.
  Fail(b);
  {
    XErrorTrap late(b);
    EXPECT_FALSE(late.Check());
  }
  // Nested traps on one connection: the inner one claims what is sent while it is open.
  {
    XErrorTrap outer(a);
    {
      XErrorTrap inner(a);
      Fail(a);
      EXPECT_TRUE(inner.Check());
    }
    EXPECT_FALSE(outer.Check());
    Fail(a);
    EXPECT_TRUE(outer.Check());
  }
  // Unclaimed, and on another thread: logged, and the program goes on.
  std::thread([a] {
    Fail(a);
    XSync(a, False);
  }).join();
  XCloseDisplay(a);
  XCloseDisplay(b);
}

// A broken connection leaves its locks as they were: the thread that meets the break goes on,
// and another thread can close the lost connection and open a new one. Xlib, expecting the
// process to end there, keeps the connection locked for the thread that met the break.
TEST(XConnectionLoss, AnotherThreadClosesTheLostConnectionAndOpensANewOne) {
  if (!Enabled()) GTEST_SKIP() << "needs the test display (scripts/with-test-devices)";
  // Shared with the thread below, which outlives the test if it never returns.
  auto conn = std::make_shared<XConnection>();
  auto first = conn->Get();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(::shutdown(ConnectionNumber(*first), SHUT_RDWR), 0);
  XSync(*first, False);
  ASSERT_TRUE(conn->Lost());
  XSync(*first, False);  // a later call on this thread returns at once
  EXPECT_EQ(XPending(*first), 0);

  std::promise<bool> served;
  std::future<bool> done = served.get_future();
  std::thread([conn, served = std::move(served)]() mutable {
    auto again = conn->Get();
    served.set_value(again && XSync(*again, False) != 0 && !conn->Lost());
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "closing the lost connection waits for ever on the lock of the thread that met the break";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(conn->Opened(), 2);
}

}  // namespace
}  // namespace ombrel::platform
