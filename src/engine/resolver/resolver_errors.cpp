#include "engine/resolver/resolver_errors.h"

namespace ombrel::resolver {

const base::Error& ErrResolverCacheClosed() {
  static const base::Error e = base::Error::New("resolver cache is closed");
  return e;
}

const base::Error& ErrCacheLoadSuperseded() {
  static const base::Error e = base::Error::New("cache load superseded by owner transition");
  return e;
}

}  // namespace ombrel::resolver
