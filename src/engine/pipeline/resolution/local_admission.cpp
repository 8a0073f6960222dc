#include "engine/pipeline/resolution/local_result_admission.h"

#include "base/text/trim.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {

bool isManualSource(std::string_view source) {
  const std::string s = base::TrimmedLowerASCII(source);
  return s == "manual" || s == "manual_fuzzy";
}

bool localResultUsesProfileOnlyAuthority(const ResolveResult& r) {
  return isProfileOnlyResultSource(r.Source);
}

bool isSystemOnlyProfileResult(const ResolveResult& r) {
  return r.ActionType == "vision_setup" || base::TrimmedLowerASCII(r.Source) == "system";
}

bool manualResultHasLiteralInputKind(std::string_view expectedType, const ResolveResult& r) {
  return isManualSource(r.Source) && base::TrimmedLowerASCII(r.ActionType) == base::TrimmedLowerASCII(expectedType) &&
         base::TrimmedLowerASCII(r.InputKind) == "literal";
}

std::vector<std::string> cleanKeyCombo(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    std::string key = base::TrimmedUnicode(k);
    if (!key.empty()) out.push_back(std::move(key));
  }
  return out;
}

}  // namespace ombrel::engine
