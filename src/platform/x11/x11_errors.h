// The process's one X error handler. Xlib reports a request's error through a process-wide
// handler, often after the call that sent the request has returned; a trap opened before a run
// of requests on one connection claims the errors of the requests sent while it is open, so that
// each caller learns of its own failures and no caller's handler replaces another's. Errors that
// no trap claims are logged and otherwise ignored (a window may vanish between two requests).
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"

typedef struct _XDisplay Display;

namespace ombrel::platform {

// An X request refused by the server; found again with base::As<XRequestError>.
class XRequestError final : public base::ErrorDetail {
 public:
  XRequestError(int code, int major, int minor) : code_(code), major_(major), minor_(minor) {}
  std::string Message() const override;
  int code() const { return code_; }  // BadWindow, BadMatch, BadDrawable, ...

 private:
  int code_, major_, minor_;
};

// Installs the handler (once; later calls do nothing). Every X connection of the program is
// opened after this call.
void InstallXErrorHandler();

// Opens a connection (null name: $DISPLAY) under the process's handlers. Xlib ends the process
// when a connection breaks (the server gone, the client killed through the server); on one opened
// here that is an error of the connection alone: it is marked lost, every later request on it
// fails at once, and its owner closes it and opens another. Null when it cannot be opened.
Display* OpenXDisplay(const char* name);
// Whether the connection broke. Only for one from OpenXDisplay.
bool XConnectionLost(Display* d);
// Closes a connection from OpenXDisplay, lost or not.
void CloseXDisplay(Display* d);
// The error of a request made on a lost connection.
base::Error XConnectionLostError();

// Claims the errors of the requests sent on `d` from its construction until it ends. Traps on
// one connection nest; an error goes to the innermost trap that was open when its request was
// sent.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* d);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Waits for the server to answer every request sent so far, then gives the first error of
  // the trapped requests (and forgets it).
  base::Error Check();

 private:
  friend struct XErrorRegistry;
  Display* d_;
  unsigned long first_;
  base::Error err_;  // guarded by the registry's lock
};

}  // namespace ombrel::platform
