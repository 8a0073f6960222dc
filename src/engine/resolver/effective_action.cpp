#include "engine/resolver/effective_action.h"

#include "engine/commandtext/trim.h"

namespace ombrel::resolver {

std::string NormaliseSuccessiveCalls(std::string_view policy) {
  std::string p = commandtext::TrimLower(policy);
  if (p == "allow" || p == "avoid" || p == "conditional") return p;
  return "conditional";
}

}  // namespace ombrel::resolver
