// One X connection that is opened again after it was lost: the owner of a long-lived connection
// (a capture back-end, the idle clock, the input synthesiser) asks for it before each use and
// learns afterwards whether the use met a broken connection. Not thread-safe: the owner
// serialises its use, as it does its requests.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform {

class XConnection {
 public:
  // name: empty for $DISPLAY.
  explicit XConnection(std::string name = "") : name_(std::move(name)) {}
  ~XConnection() { Close(); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // The live connection: the current one, or a new one when there is none or the current one was
  // lost. An error when the display cannot be opened.
  base::Result<Display*> Get();
  // The current connection without reconnecting; null when there is none.
  Display* Current() const { return d_; }
  // Whether the current connection broke (then the caller's requests on it failed).
  bool Lost() const { return d_ && XConnectionLost(d_); }
  // Lost() as the error of the step that met it, else none.
  base::Error LostError(const std::string& step) const {
    return Lost() ? base::Wrap(XConnectionLostError(), step) : base::Error();
  }
  // How many connections have been opened (the first one included).
  int Opened() const { return opened_; }
  void Close() {
    CloseXDisplay(d_);
    d_ = nullptr;
  }

 private:
  std::string name_;
  Display* d_ = nullptr;
  int opened_ = 0;
};

}  // namespace ombrel::platform
