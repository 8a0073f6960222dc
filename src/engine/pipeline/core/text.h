// Text helpers of the pipeline's configuration rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::engine {

// s without Unicode white space at either end.
std::string pipelineTrim(std::string_view s);
// Trimmed and lower-cased (ASCII letters only: the rules compare fixed English words).
std::string pipelineTrimLower(std::string_view s);
// Key names joined with "+", the way combinations are written and summarised ("ctrl+s").
std::string joinKeyCombo(const std::vector<std::string>& keys);

}  // namespace ombrel::engine
