// XTest synthesis. Keysyms are found on the display's keyboard map; a keysym no key produces
// (a character of another layout, say) is put on a spare keycode for the moment it is sent.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <thread>

#include "base/unicode.h"
#include "platform/input/input_synth.h"

namespace ombrel::platform {
namespace {

class X11InputSynth final : public InputSynth {
 public:
  explicit X11InputSynth(Display* d) : d_(d) { spare_ = FindSpareKeycode(); }
  ~X11InputSynth() override {
    RestoreSpare();
    XCloseDisplay(d_);
  }

  base::Error KeyDown(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Stroke(stroke, /*down=*/true, /*up=*/false));
    Pause(kKeyPause);
    return {};
  }

  base::Error KeyUp(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Stroke(stroke, false, true));
    Pause(kKeyPause);
    return {};
  }

  base::Error KeyTap(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Stroke(stroke, true, true));
    Pause(kKeyPause);
    return {};
  }

  base::Error TypeText(const std::string& text) override {
    std::lock_guard lock(mu_);
    for (base::CodePoint c : base::CodePoints(text)) {
      TRY(Stroke(SynthKeyStroke{KeysymForCodePoint(c.cp), false}, true, true, /*tap=*/false));
    }
    RestoreSpare();
    Pause(kKeyPause);
    return {};
  }

  base::Error MouseClick(MouseButton b) override {
    std::lock_guard lock(mu_);
    TRY(Button(b, true));
    return Button(b, false);
  }
  base::Error MouseDown(MouseButton b) override {
    std::lock_guard lock(mu_);
    return Button(b, true);
  }
  base::Error MouseUp(MouseButton b) override {
    std::lock_guard lock(mu_);
    return Button(b, false);
  }

 private:
  static unsigned int ButtonNumber(MouseButton b) {
    switch (b) {
      case MouseButton::Left: return 1;
      case MouseButton::Center: return 2;
      case MouseButton::Right: return 3;
      case MouseButton::X1: return 8;
      case MouseButton::X2: return 9;
    }
    return 1;
  }

  base::Error Button(MouseButton b, bool down) {
    if (!XTestFakeButtonEvent(d_, ButtonNumber(b), down ? True : False, CurrentTime)) {
      return base::Error::Format("synthesise mouse button {}", MouseButtonName(b));
    }
    XFlush(d_);
    return {};
  }

  void Pause(std::chrono::milliseconds d) {
    XSync(d_, False);
    std::this_thread::sleep_for(d);
  }

  KeyCode FindSpareKeycode() {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d_, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    if (!map) return 0;
    KeyCode spare = 0;
    for (int kc = hi; kc >= lo && spare == 0; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(kc - lo) * per + i] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return spare;
  }

  void RestoreSpare() {
    if (!spare_in_use_) return;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d_, spare_, 1, &none, 1);
    XSync(d_, False);
    spare_in_use_ = false;
  }

  // The keycode and whether it needs shift; the spare keycode remapped when no key has it.
  base::Result<std::pair<KeyCode, bool>> Keycode(uint32_t keysym) {
    KeyCode kc = XKeysymToKeycode(d_, keysym);
    if (kc != 0) {
      const bool plain = XkbKeycodeToKeysym(d_, kc, 0, 0) == keysym;
      return std::pair{kc, !plain && XkbKeycodeToKeysym(d_, kc, 0, 1) == keysym};
    }
    if (spare_ == 0) return base::Failf("no key for keysym 0x{:x} and no spare keycode", keysym);
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d_, spare_, 2, syms, 1);
    XSync(d_, False);
    spare_in_use_ = true;
    return std::pair{spare_, false};
  }

  base::Error Fake(KeyCode kc, bool down) {
    if (!XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime)) {
      return base::Error::Format("synthesise key {}", kc);
    }
    XFlush(d_);
    return {};
  }

  // Down and/or up of one key, shift held around it when the key needs it; a tap holds the
  // key for the tap time.
  base::Error Stroke(const SynthKeyStroke& s, bool down, bool up, bool tap = true) {
    auto [kc, needs_shift] = TRY(Keycode(s.keysym));
    const bool shift = s.shift || needs_shift;
    const KeyCode shift_kc = XKeysymToKeycode(d_, XK_Shift_L);
    if (down) {
      if (shift && shift_kc) TRY(Fake(shift_kc, true));
      TRY(Fake(kc, true));
    }
    if (down && up && tap) {
      XSync(d_, False);
      std::this_thread::sleep_for(kTapHold);
    }
    if (up) {
      TRY(Fake(kc, false));
      if (shift && shift_kc) TRY(Fake(shift_kc, false));
    }
    return {};
  }

  Display* d_;
  std::mutex mu_;
  KeyCode spare_ = 0;
  bool spare_in_use_ = false;
};

}  // namespace

base::Result<std::shared_ptr<InputSynth>> NewX11InputSynth(const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return base::Failf("open X display {}", display.empty() ? "$DISPLAY" : display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return base::Failf("X display has no XTest extension");
  }
  return std::shared_ptr<InputSynth>(std::make_shared<X11InputSynth>(d));
}

}  // namespace ombrel::platform
