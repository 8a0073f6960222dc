#include "platform/vjoy_standin/uinput_joystick.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace ombrel::vjoy_standin {
namespace {

constexpr const char* kUinput = "/dev/uinput";

// vJoy's axes in usage order.
constexpr uint16_t kAbsCodes[8] = {ABS_X,  ABS_Y,  ABS_Z,        ABS_RX,
                                   ABS_RY, ABS_RZ, ABS_THROTTLE, ABS_RUDDER};

// The joystick button range, then the extra range, as the joystick drivers number them.
uint16_t ButtonCode(uint32_t button) {
  return button <= 16 ? static_cast<uint16_t>(BTN_TRIGGER + button - 1)
                      : static_cast<uint16_t>(BTN_TRIGGER_HAPPY1 + button - 17);
}

}  // namespace

bool UinputWritable() { return ::access(kUinput, W_OK) == 0; }

std::unique_ptr<UinputJoystick> UinputJoystick::Create(const std::string& name) {
  int fd = ::open(kUinput, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0;
  for (uint32_t b = 1; ok && b <= kButtons; ++b) ok = ::ioctl(fd, UI_SET_KEYBIT, ButtonCode(b)) == 0;
  for (uint16_t code : kAbsCodes) {
    if (!ok) break;
    ok = ::ioctl(fd, UI_SET_ABSBIT, code) == 0;
    uinput_abs_setup abs{};
    abs.code = code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = kAxisMax;
    abs.absinfo.value = kAxisMax / 2;
    ok = ok && ::ioctl(fd, UI_ABS_SETUP, &abs) == 0;
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1234;
  setup.id.product = 0xbead;
  setup.id.version = 1;
  std::strncpy(setup.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
  ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<UinputJoystick>(new UinputJoystick(fd));
}

UinputJoystick::~UinputJoystick() {
  ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

bool UinputJoystick::Emit(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return ::write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

bool UinputJoystick::SetAxis(uint32_t usage, int32_t value) {
  if (usage < 0x30 || usage > 0x37) return false;
  return Emit(EV_ABS, kAbsCodes[usage - 0x30], value) && Emit(EV_SYN, SYN_REPORT, 0);
}

bool UinputJoystick::SetButton(uint32_t button, bool pressed) {
  if (button < 1 || button > kButtons) return false;
  return Emit(EV_KEY, ButtonCode(button), pressed ? 1 : 0) && Emit(EV_SYN, SYN_REPORT, 0);
}

}  // namespace ombrel::vjoy_standin
