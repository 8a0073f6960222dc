#include "base/shared_text.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace ombrel::base {

SharedText::Block* SharedText::Make(std::string_view text) {
  if (text.empty()) return nullptr;
  if (text.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("SharedText");
  void* raw = std::malloc(sizeof(Block) + text.size() + 1);
  if (!raw) throw std::bad_alloc();
  auto* b = new (raw) Block{{1}, static_cast<uint32_t>(text.size())};
  std::memcpy(TextOf(b), text.data(), text.size());
  TextOf(b)[text.size()] = '\0';
  return b;
}

void SharedText::Free(Block* b) noexcept {
  b->~Block();
  std::free(b);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedText SharedTextTable::Intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto it = texts_.find(text); it != texts_.end()) return it->second;
  SharedText made(text);
  const std::string_view key = made.view();
  return texts_.emplace(key, std::move(made)).first->second;
}

}  // namespace ombrel::base
