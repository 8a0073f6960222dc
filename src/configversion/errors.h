// The two fixed errors of versioned configuration files; callers test for them with base::Is.
#pragma once

#include "base/errors/error.h"

namespace ombrel::configversion {

// "invalid configuration JSON": the document's version cannot be read.
const base::Error& ErrInvalidConfigJSON();
// "configuration version is newer than supported".
const base::Error& ErrConfigVersionNewer();

}  // namespace ombrel::configversion
