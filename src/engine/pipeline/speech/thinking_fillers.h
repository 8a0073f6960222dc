// Choosing a thinking filler.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ombrel::engine {

// The usable phrases (waiting::Normalise) at position now modulo their count; empty when none
// is usable.
std::string pickThinkingFiller(const std::vector<std::string>& phrases,
                               std::chrono::system_clock::time_point now);

}  // namespace ombrel::engine
