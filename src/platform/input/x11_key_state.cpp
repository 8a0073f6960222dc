#include "platform/input/x11_key_state.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/input/x11_virtual_keys.h"

namespace ombrel::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A reading is trusted only once it was taken this long after the last input event seen: the
// raw event reaches us just before the server applies the press or release it describes.
constexpr auto kSettle = std::chrono::milliseconds(50);
// However quiet the devices, a reading is taken afresh at least this often, so that an event
// lost on the way cannot leave a key held for longer.
constexpr auto kMaxAge = std::chrono::milliseconds(500);

// Readers poll every 16 ms; a round trip to the server for each would cost more than all the
// rest of an idle poll. The server's raw key and button events, selected on the root window,
// say when anything changed: between them the last reading is still the state.
class X11KeyState final : public KeyState {
 public:
  explicit X11KeyState(Display* display) : display_(display) {
    for (int32_t vk = 0; vk < static_cast<int32_t>(keycodes_.size()); ++vk) {
      for (uint32_t sym : KeysymsForVirtualKey(vk)) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code != 0) keycodes_[static_cast<size_t>(vk)].push_back(code);
      }
    }
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
      int major = 2, minor = 1;
      if (XIQueryVersion(display_, &major, &minor) == Success && major >= 2) {
        int device = 0;
        if (XIGetClientPointer(display_, None, &device)) xi_pointer_ = device;
        // Raw events reach every client that selects them on the root, grabs or not (2.1 on).
        if (minor >= 1 || major > 2) {
          unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
          XISetMask(bits, XI_RawKeyPress);
          XISetMask(bits, XI_RawKeyRelease);
          XISetMask(bits, XI_RawButtonPress);
          XISetMask(bits, XI_RawButtonRelease);
          XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
          if (XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1) == Success) {
            XSync(display_, False);
            xi_opcode_ = opcode;
          }
        }
      }
    }
  }
  ~X11KeyState() override { XCloseDisplay(display_); }

  uint16_t GetAsyncKeyState(int32_t virtual_key) override {
    std::lock_guard lk(mu_);
    return Down(virtual_key) ? kKeyDownBit : 0;
  }

 private:
  struct Reading {
    SteadyClock::time_point at{};
    bool valid = false;
  };

  bool Down(int32_t vk) {
    if (int button = PointerButtonForVirtualKey(vk)) {
      if (!Fresh(pointer_read_)) {
        buttons_ = QueryButtons();
        pointer_read_ = {SteadyClock::now(), true};
      }
      return button < 32 && (buttons_ >> button) & 1u;
    }
    if (vk < 0 || vk >= static_cast<int32_t>(keycodes_.size())) return false;
    const std::vector<KeyCode>& codes = keycodes_[static_cast<size_t>(vk)];
    if (codes.empty()) return false;
    if (!Fresh(keys_read_)) {
      XQueryKeymap(display_, keys_.data());
      keys_read_ = {SteadyClock::now(), true};
    }
    for (KeyCode c : codes) {
      if (keys_[c / 8] & (1 << (c % 8))) return true;
    }
    return false;
  }

  // Whether a reading still holds: taken after the input seen so far had settled, and not
  // too long ago. Without raw events every call reads afresh.
  bool Fresh(const Reading& r) {
    if (xi_opcode_ < 0) return false;
    // Reads what the server has sent without waiting for it.
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == GenericEvent && e.xcookie.extension == xi_opcode_) {
        last_input_ = SteadyClock::now();
      }
    }
    const SteadyClock::time_point now = SteadyClock::now();
    return r.valid && r.at >= last_input_ + kSettle && now - r.at < kMaxAge;
  }

  // Buttons 1 to 31 down, as a bit mask (bit n: button n).
  uint32_t QueryButtons() {
    Window root = DefaultRootWindow(display_), root_ret = 0, child = 0;
    // The core pointer mask has only buttons 1 to 5; the side buttons (8, 9) need XInput 2.
    if (xi_pointer_ >= 0) {
      double rx = 0, ry = 0, wx = 0, wy = 0;
      XIButtonState buttons{};
      XIModifierState mods{};
      XIGroupState group{};
      if (XIQueryPointer(display_, xi_pointer_, root, &root_ret, &child, &rx, &ry, &wx, &wy,
                         &buttons, &mods, &group)) {
        uint32_t down = 0;
        for (int b = 1; b < 32 && b < buttons.mask_len * 8; ++b) {
          if (XIMaskIsSet(buttons.mask, b)) down |= 1u << b;
        }
        XFree(buttons.mask);
        return down;
      }
    }
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    return (mask & Button1Mask ? 1u << 1 : 0) | (mask & Button2Mask ? 1u << 2 : 0) |
           (mask & Button3Mask ? 1u << 3 : 0);
  }

  std::mutex mu_;  // one request at a time on the connection; guards the readings
  Display* const display_;
  std::array<std::vector<KeyCode>, 256> keycodes_{};
  int xi_pointer_ = -1;
  int xi_opcode_ = -1;  // raw events selected
  SteadyClock::time_point last_input_ = SteadyClock::now();
  std::array<char, 32> keys_{};
  Reading keys_read_;
  uint32_t buttons_ = 0;
  Reading pointer_read_;
};

}  // namespace

base::Result<std::shared_ptr<KeyState>> NewX11KeyState(const std::string& display_name) {
  Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (d == nullptr) {
    const char* shown = display_name.empty() ? XDisplayName(nullptr) : display_name.c_str();
    return base::Failf("open X display {:?}", shown ? shown : "");
  }
  return std::make_shared<X11KeyState>(d);
}

}  // namespace ombrel::platform
