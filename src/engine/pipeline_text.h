// Text helpers of the pipeline's configuration rules.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::engine {

// s without Unicode white space at either end.
std::string pipelineTrim(std::string_view s);
// Trimmed and lower-cased (ASCII letters only: the rules compare fixed English words).
std::string pipelineTrimLower(std::string_view s);

}  // namespace ombrel::engine
