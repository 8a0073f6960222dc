// The resolver's fixed errors, compared by identity with base::Is.
#pragma once

#include "base/errors/error.h"

namespace ombrel::resolver {

// "resolver cache is closed": every cache change after Close; the speech-text cache returns
// the same value once it is closed.
const base::Error& ErrResolverCacheClosed();
// "cache load superseded by owner transition": a newer load or a clearing started while a
// load ran; the newer operation's state is kept.
const base::Error& ErrCacheLoadSuperseded();

}  // namespace ombrel::resolver
