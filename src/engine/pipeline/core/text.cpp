#include "engine/pipeline/core/text.h"

#include "base/trim.h"

#include <cctype>


namespace ombrel::engine {

std::string pipelineTrim(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }

std::string pipelineTrimLower(std::string_view s) {
  std::string out = pipelineTrim(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joinKeyCombo(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += '+';
    out += k;
  }
  return out;
}

}  // namespace ombrel::engine
