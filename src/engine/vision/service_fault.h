// Failures of the services a watcher relies on (the AI gateway, the account, the OCR worker),
// told apart from the watcher's own by their kind: a watcher that meets one pauses, and only its
// own errors count toward disabling it.
#pragma once

#include "base/errors/error_mark.h"

namespace ombrel::vision {

// The kind's mark (base::Is).
inline const base::Error& ErrServiceFault() {
  static const base::Error err = base::Error::New("service fault");
  return err;
}
// No error stays no error.
inline base::Error AsServiceFault(base::Error cause) { return base::Mark(std::move(cause), ErrServiceFault()); }
template <typename T>
base::Result<T> AsServiceFault(base::Result<T> r) {
  if (r) return r;
  return base::Fail(AsServiceFault(std::move(r).error()));
}
inline bool IsServiceFault(const base::Error& err) { return base::Is(err, ErrServiceFault()); }

// What a service fault asks of whom, for the watcher's paused status (marks, base::Is): the user
// must sign in; the gateway's answer could not be read (not JSON, not the kind asked for, too
// large); the text recogniser was busy. A gateway's refusal is its GatewayError (the status).
inline const base::Error& ErrSignedOut() {
  static const base::Error err = base::Error::New("signed out");
  return err;
}
inline const base::Error& ErrUnreadableAnswer() {
  static const base::Error err = base::Error::New("unreadable answer");
  return err;
}
inline const base::Error& ErrRecognizerBusy() {
  static const base::Error err = base::Error::New("recogniser busy");
  return err;
}

}  // namespace ombrel::vision
