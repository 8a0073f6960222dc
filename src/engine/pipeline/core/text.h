// Text helpers of the pipeline's configuration rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::engine {

// Key names joined with "+", the way combinations are written and summarised ("ctrl+s").
std::string joinKeyCombo(const std::vector<std::string>& keys);

}  // namespace ombrel::engine
