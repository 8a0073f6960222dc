#include "configversion/errors.h"

namespace ombrel::configversion {

const base::Error& ErrInvalidConfigJSON() {
  static const base::Error e = base::Error::New("invalid configuration JSON");
  return e;
}

const base::Error& ErrConfigVersionNewer() {
  static const base::Error e = base::Error::New("configuration version is newer than supported");
  return e;
}

}  // namespace ombrel::configversion
