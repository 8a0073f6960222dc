// The readers of nested formats (JSON, XML, YAML, VDF, ...) refuse input past their depth bound
// through RefusedNesting, which counts each refusal, so that a test of a reader can tell a stop
// at the bound from any other way the reader ended.
#pragma once

#include <cstdint>

#include "base/errors/error.h"

namespace ombrel::base {

// err, counted as one refusal for nesting.
Error RefusedNesting(Error err);

// The refusals for nesting since the process started.
uint64_t NestingRefusals();

}  // namespace ombrel::base
