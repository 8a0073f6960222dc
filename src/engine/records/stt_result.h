// A recogniser's final result.
#pragma once

#include <string>

namespace ombrel::engine {

struct STTResult {
  std::string Text{};
  float Confidence = 0;
};

}  // namespace ombrel::engine
