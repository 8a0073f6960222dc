#include "platform/input/joystick_js_reader.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ombrel::platform {

JsJoystickReader::JsJoystickReader(std::filesystem::path dir) : dir_(std::move(dir)) {}

JsJoystickReader::~JsJoystickReader() {
  for (auto& [index, dev] : devices_) {
    if (dev.fd >= 0) ::close(dev.fd);
  }
}

uint32_t JsJoystickReader::GetPosEx(uint32_t index, joyInfoEx& info) {
  if (info.size != sizeof(joyInfoEx)) return kJoyErrParms;
  std::lock_guard lk(mu_);
  Device& dev = devices_[index];
  if (dev.fd < 0) {
    std::string path = (dir_ / ("js" + std::to_string(index))).string();
    dev.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (dev.fd < 0) {
      devices_.erase(index);
      return kJoyErrUnplugged;
    }
  }
  js_event ev;
  for (;;) {
    ssize_t n = ::read(dev.fd, &ev, sizeof ev);
    if (n == static_cast<ssize_t>(sizeof ev)) {
      if ((ev.type & ~JS_EVENT_INIT) == JS_EVENT_BUTTON) {  // number is 0..255
        uint64_t bit = uint64_t{1} << (ev.number % 64);
        if (ev.value) {
          dev.pressed[ev.number / 64] |= bit;
        } else {
          dev.pressed[ev.number / 64] &= ~bit;
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // Unplugged (ENODEV) or a short read: drop the device so the next read reopens it.
    ::close(dev.fd);
    devices_.erase(index);
    return kJoyErrUnplugged;
  }
  info.buttons = static_cast<uint32_t>(dev.pressed[0] & 0xffffffffu);
  info.button_num = 0;
  for (int b = 255; b >= 0; --b) {
    if (dev.pressed[b / 64] & (uint64_t{1} << (b % 64))) {
      info.button_num = static_cast<uint32_t>(b + 1);
      break;
    }
  }
  return kJoyErrNoError;
}

std::shared_ptr<JoystickReader> SystemJoystickReader() {
  static const std::shared_ptr<JoystickReader> reader = std::make_shared<JsJoystickReader>();
  return reader;
}

}  // namespace ombrel::platform
