#include "platform/input/x11_key_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/input/x11_display.h"

namespace ombrel::platform {
namespace {

class X11KeyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::X11TestDisplayEnabled()) {
      GTEST_SKIP() << "set OMBREL_TEST_X11=1 with an X display (scripts/with-test-devices)";
    }
    ASSERT_TRUE(xtest_.ok());
    auto state = NewX11KeyState();
    ASSERT_TRUE(state) << state.error().Message();
    state_ = *state;
  }
  // The state once the server's event for the last change has come in: readers poll, and a
  // press may be seen a poll later than the server applied it. 300 ms is well below the
  // longest a reading is kept, so a change seen in time came through the server's events.
  bool Down(int32_t vk) { return Reads(vk, true); }
  bool Up(int32_t vk) { return Reads(vk, false); }
  bool Reads(int32_t vk, bool down) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (KeyDown(*state_, vk) != down) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  testing::XTestDisplay xtest_;
  std::shared_ptr<KeyState> state_;
};

TEST_F(X11KeyStateTest, KeysReadDownWhileHeld) {
  struct Case {
    KeySym sym;
    int32_t vk;
  } cases[] = {{XK_a, 0x41}, {XK_F5, 0x74}, {XK_space, 0x20}, {XK_KP_5, 0x65},
               {XK_bracketleft, 0xDB}, {XK_Return, 0x0D}};
  for (const Case& c : cases) {
    EXPECT_TRUE(Up(c.vk)) << c.vk;
    xtest_.Key(c.sym, true);
    EXPECT_TRUE(Down(c.vk)) << c.vk;
    EXPECT_EQ(state_->GetAsyncKeyState(c.vk), kKeyDownBit) << c.vk;
    xtest_.Key(c.sym, false);
    EXPECT_TRUE(Up(c.vk)) << c.vk;
  }
}

TEST_F(X11KeyStateTest, GenericModifierIsEitherSide) {
  xtest_.Key(XK_Shift_R, true);
  EXPECT_TRUE(Down(0x10));  // VK_SHIFT
  EXPECT_TRUE(Down(0xA1));  // VK_RSHIFT
  EXPECT_TRUE(Up(0xA0));    // VK_LSHIFT
  xtest_.Key(XK_Shift_R, false);
  EXPECT_TRUE(Up(0x10));
}

TEST_F(X11KeyStateTest, MouseButtonsIncludingSideButtons) {
  struct Case {
    unsigned int button;
    int32_t vk;
  } cases[] = {{1, 0x01}, {3, 0x02}, {2, 0x04}, {8, 0x05}, {9, 0x06}};
  for (const Case& c : cases) {
    EXPECT_TRUE(Up(c.vk)) << c.vk;
    xtest_.Button(c.button, true);
    EXPECT_TRUE(Down(c.vk)) << c.vk;
    xtest_.Button(c.button, false);
    EXPECT_TRUE(Up(c.vk)) << c.vk;
  }
}

// Between input events the last reading stands; a change after a quiet spell must still show
// at once, and a held key stays down.
TEST_F(X11KeyStateTest, ChangesAfterAQuietSpellAreSeen) {
  EXPECT_TRUE(Up(0x41));
  EXPECT_TRUE(Up(0x05));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(state_->GetAsyncKeyState(0x41), 0);  // a trusted reading of the keys up
  xtest_.Key(XK_a, true);
  xtest_.Button(8, true);
  EXPECT_TRUE(Down(0x41));
  EXPECT_TRUE(Down(0x05));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(state_->GetAsyncKeyState(0x41), kKeyDownBit);  // held: still down
  xtest_.Key(XK_a, false);
  xtest_.Button(8, false);
  EXPECT_TRUE(Up(0x41));
  EXPECT_TRUE(Up(0x05));
}

// A reader that sleeps between events must hear of each one: the listener is told of a key
// or button event, a reading taken once the input settled holds for a while, and none holds
// right after an event.
TEST_F(X11KeyStateTest, InputEventsAreAnnouncedAndEndTheQuiet) {
  std::mutex mu;
  std::condition_variable cv;
  int heard = 0;
  const uint64_t id = state_->AddInputListener([&] {
    std::lock_guard lk(mu);
    ++heard;
    cv.notify_all();
  });
  ASSERT_NE(id, 0u) << "the test display sends no raw input events";
  auto hears = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(2), [&] { return heard >= n; });
  };
  EXPECT_TRUE(Up(0x41));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(state_->GetAsyncKeyState(0x41), 0);
  const auto quiet = state_->QuietFor(0x41);
  EXPECT_GT(quiet, std::chrono::milliseconds(0));
  EXPECT_LE(quiet, std::chrono::milliseconds(500));

  xtest_.Key(XK_a, true);
  ASSERT_TRUE(hears(1));
  EXPECT_EQ(state_->QuietFor(0x41), std::chrono::nanoseconds(0));
  EXPECT_TRUE(Down(0x41));
  xtest_.Key(XK_a, false);
  ASSERT_TRUE(hears(2));
  EXPECT_TRUE(Up(0x41));
  xtest_.Button(8, true);
  ASSERT_TRUE(hears(3));
  xtest_.Button(8, false);
  ASSERT_TRUE(hears(4));

  state_->RemoveInputListener(id);
  xtest_.Key(XK_a, true);
  xtest_.Key(XK_a, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lk(mu);
  EXPECT_EQ(heard, 4);
}

TEST_F(X11KeyStateTest, CodesWithoutAKeyNeverReadDown) {
  for (int32_t vk : {0, 0x07, 0x5B, 0xFF, 0x100, -1}) EXPECT_EQ(state_->GetAsyncKeyState(vk), 0) << vk;
}

TEST(X11KeyStateOpenTest, ABadDisplayNameFails) {
  auto state = NewX11KeyState(":9999");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Message(), R"(open X display ":9999")");
}

}  // namespace
}  // namespace ombrel::platform
