#include "base/errors/demangle.h"

#include <cxxabi.h>

#include <cstdlib>

namespace ombrel::base {

std::string Demangle(const char* mangled) {
  int status = 0;
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string text = status == 0 && out ? out : mangled;
  std::free(out);
  return text;
}

}  // namespace ombrel::base
