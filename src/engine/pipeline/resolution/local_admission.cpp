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

std::vector<std::string> splitCachedKeyCombo(std::string_view combo) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (;;) {
    const size_t at = combo.find('+', start);
    std::string key = base::TrimmedUnicode(combo.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (!key.empty()) keys.push_back(std::move(key));
    if (at == std::string_view::npos) return keys;
    start = at + 1;
  }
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
