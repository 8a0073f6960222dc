// XTest synthesis. Keysyms are found on the display's keyboard map; a keysym no key produces
// (a character of another layout, say) is put on a spare keycode. A client looks an event's
// keycode up when it gets to the event, which may be well after it was sent, so a spare
// keycode keeps its keysym until it is needed again: the spares are used in turn, and the
// mappings are undone only when the synthesiser closes. Before a spare that was used since
// the last settling is given another keysym, the synthesiser lets the clients settle: a
// client that reads its events as they come has then looked up every event sent with the old
// keysym (a text with more distinct keyless characters than there are spares is typed in
// chunks with that pause between them).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/text/unicode.h"
#include "platform/input/input_synth.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform {
namespace {

class X11InputSynth final : public InputSynth {
 public:
  X11InputSynth(Display* d, std::string name) : d_(d), name_(std::move(name)) { FindSpareKeycodes(); }
  ~X11InputSynth() override {
    if (!XConnectionLost(d_)) RestoreSpares();
    CloseXDisplay(d_);
  }

  base::Error KeyDown(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Live());
    TRY(Stroke(stroke, /*down=*/true, /*up=*/false));
    Pause(kKeyPause);
    return {};
  }

  base::Error KeyUp(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Live());
    TRY(Stroke(stroke, false, true));
    Pause(kKeyPause);
    return {};
  }

  base::Error KeyTap(const std::string& key) override {
    auto stroke = TRY(ResolveSynthKey(key));
    std::lock_guard lock(mu_);
    TRY(Live());
    TRY(Stroke(stroke, true, true));
    Pause(kKeyPause);
    return {};
  }

  base::Error TypeText(const std::string& text) override {
    std::lock_guard lock(mu_);
    TRY(Live());
    for (base::CodePoint c : base::CodePoints(text)) {
      TRY(Stroke(SynthKeyStroke{KeysymForCodePoint(c.cp), false}, true, true, /*tap=*/false));
    }
    Pause(kKeyPause);
    return {};
  }

  base::Error MouseClick(MouseButton b) override {
    std::lock_guard lock(mu_);
    TRY(Live());
    TRY(Button(b, true));
    return Button(b, false);
  }
  base::Error MouseDown(MouseButton b) override {
    std::lock_guard lock(mu_);
    TRY(Live());
    return Button(b, true);
  }
  base::Error MouseUp(MouseButton b) override {
    std::lock_guard lock(mu_);
    TRY(Live());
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

  // A connection that broke is opened again before the next input (the input that met the break
  // failed with it). The spares start afresh: the keycodes the old connection mapped keep their
  // keysyms on the server, and are no longer spare.
  base::Error Live() {
    if (!XConnectionLost(d_)) return {};
    Display* d = OpenXDisplay(name_.empty() ? nullptr : name_.c_str());
    if (!d) return base::Wrap(XConnectionLostError(), "synthesise input");
    CloseXDisplay(d_);
    d_ = d;
    spares_.clear();
    next_spare_ = 0;
    FindSpareKeycodes();
    return {};
  }

  base::Error Button(MouseButton b, bool down) {
    if (!XTestFakeButtonEvent(d_, ButtonNumber(b), down ? True : False, CurrentTime)) {
      return base::Error::Format("synthesise mouse button {}", MouseButtonName(b));
    }
    XFlush(d_);
    if (XConnectionLost(d_)) return base::Wrap(XConnectionLostError(), "synthesise mouse button");
    return {};
  }

  void Pause(std::chrono::milliseconds d) {
    XSync(d_, False);
    std::this_thread::sleep_for(d);
  }

  // Keycodes that carry no keysym, highest first, at most kMaxSpares of them.
  void FindSpareKeycodes() {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d_, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    if (!map) return;
    for (int kc = hi; kc >= lo && spares_.size() < kMaxSpares; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(kc - lo) * per + i] == NoSymbol;
      if (empty) spares_.push_back({static_cast<KeyCode>(kc), NoSymbol, false});
    }
    XFree(map);
  }

  void RestoreSpares() {
    bool changed = false;
    for (Spare& s : spares_) {
      if (s.keysym == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d_, s.keycode, 1, &none, 1);
      s.keysym = NoSymbol;
      changed = true;
    }
    if (changed) XSync(d_, False);
  }

  // A spare keycode that carries the keysym: one that has it already, else the next in turn.
  base::Result<KeyCode> SpareFor(uint32_t keysym) {
    if (spares_.empty()) {
      return base::Failf("no key for keysym 0x{:x} and no spare keycode", keysym);
    }
    for (const Spare& s : spares_) {
      if (s.keysym == keysym) return s.keycode;
    }
    Spare& s = spares_[next_spare_];
    next_spare_ = (next_spare_ + 1) % spares_.size();
    // Everything sent with the keycode's old keysym reaches the server before the change, and
    // the clients get the time to look those events up before the keycode means another key.
    XSync(d_, False);
    if (s.unsettled) {
      std::this_thread::sleep_for(kSettle);
      for (Spare& other : spares_) other.unsettled = false;
    }
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d_, s.keycode, 2, syms, 1);
    XSync(d_, False);
    s.keysym = keysym;
    s.unsettled = true;
    return s.keycode;
  }

  // The keycode and whether it needs shift; a spare keycode when no key has the keysym.
  base::Result<std::pair<KeyCode, bool>> Keycode(uint32_t keysym) {
    // The spares first: this connection never reads its events, so its own copy of the map
    // does not know what was put on them.
    for (Spare& s : spares_) {
      if (s.keysym != keysym) continue;
      s.unsettled = true;
      return std::pair{s.keycode, false};
    }
    KeyCode kc = XKeysymToKeycode(d_, keysym);
    if (kc != 0 && !IsSpare(kc)) {
      const bool plain = XkbKeycodeToKeysym(d_, kc, 0, 0) == keysym;
      return std::pair{kc, !plain && XkbKeycodeToKeysym(d_, kc, 0, 1) == keysym};
    }
    return std::pair{TRY(SpareFor(keysym)), false};
  }

  bool IsSpare(KeyCode kc) const {
    for (const Spare& s : spares_) {
      if (s.keycode == kc) return true;
    }
    return false;
  }

  base::Error Fake(KeyCode kc, bool down) {
    if (!XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime)) {
      return base::Error::Format("synthesise key {}", kc);
    }
    XFlush(d_);
    if (XConnectionLost(d_)) return base::Wrap(XConnectionLostError(), "synthesise key");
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

  // Enough spares that a client has long handled an event before its keycode is reused.
  static constexpr size_t kMaxSpares = 16;
  // How long clients get to read the events of a spare before it changes: far longer than a
  // client that keeps up with its queue takes.
  static constexpr std::chrono::milliseconds kSettle{150};
  struct Spare {
    KeyCode keycode;
    KeySym keysym;  // NoSymbol while unused
    bool unsettled = false;  // used since the clients last had time to settle
  };

  Display* d_;
  const std::string name_;  // empty: $DISPLAY
  std::mutex mu_;
  std::vector<Spare> spares_;
  size_t next_spare_ = 0;
};

}  // namespace

base::Result<std::shared_ptr<InputSynth>> NewX11InputSynth(const std::string& display) {
  Display* d = OpenXDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return base::Failf("open X display {}", display.empty() ? "$DISPLAY" : display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    CloseXDisplay(d);
    return base::Failf("X display has no XTest extension");
  }
  return std::shared_ptr<InputSynth>(std::make_shared<X11InputSynth>(d, display));
}

}  // namespace ombrel::platform
