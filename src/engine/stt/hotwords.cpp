#include "engine/stt/hotwords.h"

namespace ombrel::stt {

std::string BuiltinHotwordsText() {
  std::string text;
  for (std::string_view h : kBuiltinHotwords) {
    if (!text.empty()) text += '\n';
    text += h;
  }
  return text;
}

}  // namespace ombrel::stt
