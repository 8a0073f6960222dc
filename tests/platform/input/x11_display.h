// A test's own connection to the private X display of scripts/with-test-devices, for
// synthesising key and button events with XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace ombrel::testing {

inline bool X11TestDisplayEnabled() {
  const char* v = std::getenv("OMBREL_TEST_X11");
  return v != nullptr && v[0] == '1';
}

class XTestDisplay {
 public:
  XTestDisplay() : d_(XOpenDisplay(nullptr)) {}
  ~XTestDisplay() {
    if (d_) XCloseDisplay(d_);
  }
  XTestDisplay(const XTestDisplay&) = delete;
  XTestDisplay& operator=(const XTestDisplay&) = delete;

  bool ok() const { return d_ != nullptr; }
  // Sends the event and waits until the server has handled it.
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, 0);
    XSync(d_, False);
  }
  void Button(unsigned int button, bool down) {
    XTestFakeButtonEvent(d_, button, down ? True : False, 0);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

}  // namespace ombrel::testing
