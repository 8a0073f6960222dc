// An X client that records every key and pointer-button press and release the server
// processes, from any client, as XInput 2 raw events on the root window. Raw events do not
// depend on which window has the focus (the test display runs no window manager, and other
// tests' windows come and go), and XTest input arrives as the raw events of the XTest device.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::e2e {

struct XInputEvent {
  bool press = false;
  bool button = false;  // a pointer button; else a key
  unsigned long code = 0;  // the keysym (of group 0, level 0), or the button number
  friend bool operator==(const XInputEvent&, const XInputEvent&) = default;
};

inline std::string ToString(const XInputEvent& e) {
  std::string name;
  if (e.button) {
    name = "button" + std::to_string(e.code);
  } else {
    const char* s = XKeysymToString(e.code);
    name = s ? s : "keysym" + std::to_string(e.code);
  }
  return std::string(e.press ? "+" : "-") + name;
}

class XInputRecorder {
 public:
  XInputRecorder() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    int event, error, major = 2, minor = 0;
    if (!XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(d_, &major, &minor) != Success) {
      XCloseDisplay(d_);
      d_ = nullptr;
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XSync(d_, False);
  }
  ~XInputRecorder() {
    if (d_) XCloseDisplay(d_);
  }
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;

  bool ok() const { return d_ != nullptr; }

  // Everything that has arrived until the server has been quiet for `quiet`.
  std::vector<XInputEvent> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<XInputEvent> out;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      XSync(d_, False);
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        last = std::chrono::steady_clock::now();
        if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_) continue;
        if (!XGetEventData(d_, &e.xcookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
        XInputEvent r;
        switch (e.xcookie.evtype) {
          case XI_RawKeyPress:
          case XI_RawKeyRelease:
            r.press = e.xcookie.evtype == XI_RawKeyPress;
            r.code = XkbKeycodeToKeysym(d_, static_cast<KeyCode>(raw->detail), 0, 0);
            break;
          default:
            r.button = true;
            r.press = e.xcookie.evtype == XI_RawButtonPress;
            r.code = static_cast<unsigned long>(raw->detail);
        }
        XFreeEventData(d_, &e.xcookie);
        out.push_back(r);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

 private:
  Display* d_;
  int opcode_ = 0;
};

}  // namespace ombrel::e2e
