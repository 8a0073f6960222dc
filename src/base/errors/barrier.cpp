#include "base/errors/barrier.h"

#include <cxxabi.h>

#include <exception>

#include "base/errors/demangle.h"
#include "base/errors/log.h"

namespace ombrel::base {

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? Demangle(type->name()) : "unknown exception";
  }
}

Error StoppedException(std::string_view component) noexcept {
  try {
    std::string text = CurrentExceptionText();
    Logf("[{}] exception stopped: {}", component, text);
    return Error::New("exception: " + text);
  } catch (...) {
    // Out of memory while reporting: the error is all that is left to give.
    return Error::New("exception");
  }
}

}  // namespace ombrel::base
