#include "base/text/shared_text_list.h"

#include <algorithm>
#include <ostream>

namespace ombrel::base {

SharedTextList::SharedTextList(std::initializer_list<std::string_view> texts) {
  std::string packed;
  Pack(texts, packed);
  packed_ = SharedText(packed);
}

SharedTextList::SharedTextList(const std::vector<std::string>& texts) {
  std::string packed;
  Pack(texts, packed);
  packed_ = SharedText(packed);
}

bool operator==(const SharedTextList& a, const std::vector<std::string>& b) noexcept {
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::ostream& operator<<(std::ostream& out, const SharedTextList& list) {
  out << '[';
  const char* sep = "";
  for (std::string_view text : list) {
    out << sep << '"' << text << '"';
    sep = ", ";
  }
  return out << ']';
}

}  // namespace ombrel::base
