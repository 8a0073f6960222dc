#include "engine/pipeline/core/text.h"

namespace ombrel::engine {

std::string joinKeyCombo(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += '+';
    out += k;
  }
  return out;
}

}  // namespace ombrel::engine
