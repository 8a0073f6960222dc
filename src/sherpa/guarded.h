// Calls into the speech runtime that may throw. Its C interface lets C++ exceptions out (the
// model runtime's, on a model file it cannot parse), which would end the process; here they
// become errors.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// The value of f(), or "the speech runtime failed: WHAT" for an exception it threw.
template <typename F>
auto Guarded(F&& f) noexcept -> base::Result<std::invoke_result_t<F&>> {
  try {
    return f();
  } catch (const std::exception& e) {
    return base::Fail(base::Error::Format("the speech runtime failed: {}", e.what()));
  } catch (...) {
    return base::Fail(base::Error::New("the speech runtime failed"));
  }
}

}  // namespace ombrel::sherpa
