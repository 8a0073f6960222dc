#include "platform/input/joystick_js_reader.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

// A FIFO stands in for the js node: the reader drains whatever events were written.
class JsReader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string node = (dir_ / "js0").string();
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
    ASSERT_EQ(reader_.GetPosEx(0, Query()), kJoyErrUnplugged);  // no writer yet: EOF
    writer_ = open(node.c_str(), O_RDWR | O_NONBLOCK);  // RDWR: open without a reader
    ASSERT_GE(writer_, 0);
  }
  void TearDown() override { close(writer_); }

  void Button(uint8_t number, bool down, bool init = false) {
    js_event ev{};
    ev.type = static_cast<uint8_t>(JS_EVENT_BUTTON | (init ? JS_EVENT_INIT : 0));
    ev.number = number;
    ev.value = down ? 1 : 0;
    ASSERT_EQ(write(writer_, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  joyInfoEx& Query() {
    info_ = joyInfoEx{};
    info_.size = sizeof info_;
    info_.flags = kJoyReturnButtons;
    return info_;
  }

  testing::TempDir dir_;
  JsJoystickReader reader_{dir_.path()};
  joyInfoEx info_;
  int writer_ = -1;
};

TEST_F(JsReader, KeepsButtonStateAcrossReads) {
  Button(0, true, /*init=*/true);
  Button(2, true);
  ASSERT_EQ(reader_.GetPosEx(0, Query()), kJoyErrNoError);
  EXPECT_EQ(info_.buttons, 0b101u);
  EXPECT_EQ(info_.button_num, 3u);
  Button(0, false);
  Button(39, true);  // button 40: beyond the mask
  ASSERT_EQ(reader_.GetPosEx(0, Query()), kJoyErrNoError);
  EXPECT_EQ(info_.buttons, 0b100u);
  EXPECT_EQ(info_.button_num, 40u);
  ASSERT_EQ(reader_.GetPosEx(0, Query()), kJoyErrNoError);  // nothing new: same state
  EXPECT_EQ(info_.buttons, 0b100u);
}

TEST_F(JsReader, MissingNodeAndBadRecordSize) {
  EXPECT_EQ(reader_.GetPosEx(3, Query()), kJoyErrUnplugged);
  joyInfoEx bad;
  bad.size = 12;
  EXPECT_EQ(reader_.GetPosEx(0, bad), kJoyErrParms);
}

}  // namespace
}  // namespace ombrel::platform
