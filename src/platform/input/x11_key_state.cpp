#include "platform/input/x11_key_state.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/input/x11_virtual_keys.h"

namespace ombrel::platform {
namespace {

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
      int major = 2, minor = 0;
      if (XIQueryVersion(display_, &major, &minor) == Success && major >= 2) {
        int device = 0;
        if (XIGetClientPointer(display_, None, &device)) xi_pointer_ = device;
      }
    }
  }
  ~X11KeyState() override { XCloseDisplay(display_); }

  uint16_t GetAsyncKeyState(int32_t virtual_key) override {
    std::lock_guard lk(mu_);
    return Down(virtual_key) ? kKeyDownBit : 0;
  }

 private:
  bool Down(int32_t vk) {
    if (int button = PointerButtonForVirtualKey(vk)) return PointerButtonDown(button);
    if (vk < 0 || vk >= static_cast<int32_t>(keycodes_.size())) return false;
    const std::vector<KeyCode>& codes = keycodes_[static_cast<size_t>(vk)];
    if (codes.empty()) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (KeyCode c : codes) {
      if (keys[c / 8] & (1 << (c % 8))) return true;
    }
    return false;
  }

  bool PointerButtonDown(int button) {
    Window root = DefaultRootWindow(display_), root_ret = 0, child = 0;
    // The core pointer mask has only buttons 1 to 5; the side buttons (8, 9) need XInput 2.
    if (xi_pointer_ >= 0) {
      double rx = 0, ry = 0, wx = 0, wy = 0;
      XIButtonState buttons{};
      XIModifierState mods{};
      XIGroupState group{};
      if (XIQueryPointer(display_, xi_pointer_, root, &root_ret, &child, &rx, &ry, &wx, &wy,
                         &buttons, &mods, &group)) {
        bool down = button < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
        XFree(buttons.mask);
        return down;
      }
    }
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    switch (button) {
      case 1: return mask & Button1Mask;
      case 2: return mask & Button2Mask;
      case 3: return mask & Button3Mask;
      default: return false;
    }
  }

  std::mutex mu_;  // one request at a time on the connection
  Display* const display_;
  std::array<std::vector<KeyCode>, 256> keycodes_{};
  int xi_pointer_ = -1;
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
