// A window of known colours on the test display, owned by a child process (so that it is
// "another program's" window): the left half one colour, the right half another (or the whole
// window one colour). The child keeps it mapped until the object is destroyed, and paints it
// again whenever it is exposed.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/x11/x11_errors.h"

namespace ombrel::testing {

inline bool VisionX11Enabled() {
  const char* v = std::getenv("OMBREL_TEST_X11");
  return v != nullptr && v[0] == '1';
}

// The test's own connection, with the program's error handler: other tests' windows on the
// shared display may vanish between a query of the tree and a question about one of its windows,
// and Xlib's default handler would end the test for it.
inline Display* OpenTestDisplay() {
  platform::InstallXErrorHandler();
  return XOpenDisplay(nullptr);
}

class ChildTestWindow {
 public:
  // Colours as 0xRRGGBB; right == left gives a flat window.
  ChildTestWindow(const std::string& title, int x, int y, int w, int h, unsigned long left,
                  unsigned long right, bool mapped = true) {
    int ready[2];
    if (pipe(ready) != 0) return;
    int hold[2];
    if (pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      Display* d = XOpenDisplay(nullptr);
      if (!d) _exit(1);
      Window root = DefaultRootWindow(d);
      XSetWindowAttributes attrs{};
      attrs.override_redirect = False;
      attrs.background_pixel = left;
      Window win = XCreateWindow(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attrs);
      XStoreName(d, win, title.c_str());
      Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
      Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
      XChangeProperty(d, win, net_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
      long pid = getpid();
      XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
      XSizeHints hints{};
      hints.flags = PPosition | USPosition;
      hints.x = x;
      hints.y = y;
      XSetWMNormalHints(d, win, &hints);
      Window half = 0;
      if (right != left) {
        XSetWindowAttributes ca{};
        ca.background_pixel = right;
        half = XCreateWindow(d, win, w / 2, 0, static_cast<unsigned>(w - w / 2), static_cast<unsigned>(h), 0,
                                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &ca);
        XMapWindow(d, half);
      }
      XSelectInput(d, win, ExposureMask | StructureNotifyMask);
      if (mapped) {
        XMapWindow(d, win);
        for (;;) {  // until the server has painted it
          XEvent ev;
          XNextEvent(d, &ev);
          if (ev.type == Expose) break;
        }
      }
      XSync(d, False);
      unsigned long id = win;
      if (write(ready[1], &id, sizeof id) != sizeof id) _exit(1);
      // As any X client: exposed, it draws itself again (here, its backgrounds).
      for (;;) {
        pollfd p[2] = {{hold[0], POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
        if (XPending(d) == 0 && poll(p, 2, -1) < 0 && errno != EINTR) break;
        bool exposed = false;
        while (XPending(d) > 0) {
          XEvent ev;
          XNextEvent(d, &ev);
          exposed = exposed || ev.type == Expose;
        }
        if (exposed) {
          XClearWindow(d, win);
          if (half) XClearWindow(d, half);
          XFlush(d);
        }
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        char c;
        if (read(hold[0], &c, 1) <= 0) break;
      }
      XCloseDisplay(d);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    unsigned long id = 0;
    if (read(ready[0], &id, sizeof id) == sizeof id) id_ = id;
    close(ready[0]);
  }
  ~ChildTestWindow() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ChildTestWindow(const ChildTestWindow&) = delete;
  ChildTestWindow& operator=(const ChildTestWindow&) = delete;

  unsigned long id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  unsigned long id_ = 0;
};

// An xmessage window showing `text`, at (x, y); found by its own resource name.
class XMessageWindow {
 public:
  XMessageWindow(const std::string& name, const std::string& text, int x, int y) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string geometry = "+" + std::to_string(x) + "+" + std::to_string(y);
      execlp("xmessage", "xmessage", "-name", name.c_str(), "-geometry", geometry.c_str(), text.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    Display* d = OpenTestDisplay();
    if (!d) return;
    for (int i = 0; i < 100 && id_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, root, &root, &parent, &kids, &n)) continue;
      for (unsigned k = 0; k < n && id_ == 0; ++k) {
        XClassHint hint{};
        XWindowAttributes attr{};
        if (XGetClassHint(d, kids[k], &hint)) {
          if (hint.res_name && name == hint.res_name && XGetWindowAttributes(d, kids[k], &attr) &&
              attr.map_state == IsViewable) {
            id_ = kids[k];
          }
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
        }
      }
      if (kids) XFree(kids);
    }
    XCloseDisplay(d);
    // Its text is drawn once it is exposed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~XMessageWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XMessageWindow(const XMessageWindow&) = delete;
  XMessageWindow& operator=(const XMessageWindow&) = delete;
  unsigned long id() const { return id_; }

 private:
  pid_t pid_ = -1;
  unsigned long id_ = 0;
};

}  // namespace ombrel::testing
