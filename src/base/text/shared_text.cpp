#include "base/text/shared_text.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace ombrel::base {

SharedText::Block* SharedText::Make(std::string_view text) {
  if (text.empty()) return nullptr;
  if (text.size() > kSizeMask) throw std::length_error("SharedText");
  void* raw = std::malloc(sizeof(Block) + text.size() + 1);
  if (!raw) throw std::bad_alloc();
  auto* b = new (raw) Block{{1}, static_cast<uint32_t>(text.size())};
  std::memcpy(TextOf(b), text.data(), text.size());
  TextOf(b)[text.size()] = '\0';
  return b;
}

void SharedText::Free(Block* b) noexcept {
  if (b->size & kInBuffer) {
    SharedTextArena::Buffer* owner;
    std::memcpy(&owner, reinterpret_cast<char*>(b) - sizeof(owner), sizeof(owner));
    b->~Block();
    SharedTextArena::ReleaseBuffer(owner);
    return;
  }
  b->~Block();
  std::free(b);
}

namespace {

// Large enough that its allocation is rare beside the texts made in it, small enough to stay
// below glibc's mapping threshold (a mapped block faults in afresh each time).
constexpr size_t kArenaBufferBytes = 64 * 1024;
// Longer texts are made on their own: a buffer's tail would be wasted on them.
constexpr size_t kArenaTextBytes = 1024;

}  // namespace

SharedTextArena::~SharedTextArena() {
  if (buffer_) ReleaseBuffer(buffer_);
}

void SharedTextArena::ReleaseBuffer(Buffer* b) noexcept {
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Buffer();
    std::free(b);
  }
}

SharedText SharedTextArena::Make(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kArenaTextBytes) return SharedText(text);
  using Block = SharedText::Block;
  // The owner's address, the block and the text with its NUL, kept aligned for the next one.
  constexpr size_t kAlign = alignof(Buffer*) > alignof(Block) ? alignof(Buffer*) : alignof(Block);
  const size_t need = (sizeof(Buffer*) + sizeof(Block) + text.size() + 1 + kAlign - 1) & ~(kAlign - 1);
  if (!buffer_ || static_cast<size_t>(end_ - next_) < need) {
    void* raw = std::malloc(kArenaBufferBytes);
    if (!raw) throw std::bad_alloc();
    if (buffer_) ReleaseBuffer(buffer_);
    buffer_ = new (raw) Buffer{{1}};
    constexpr size_t kHeader = (sizeof(Buffer) + kAlign - 1) & ~(kAlign - 1);
    next_ = static_cast<char*>(raw) + kHeader;
    end_ = static_cast<char*>(raw) + kArenaBufferBytes;
  }
  char* at = next_;
  next_ += need;
  buffer_->refs.fetch_add(1, std::memory_order_relaxed);
  std::memcpy(at, &buffer_, sizeof(buffer_));
  auto* b = new (at + sizeof(Buffer*)) Block{{1}, static_cast<uint32_t>(text.size()) | SharedText::kInBuffer};
  std::memcpy(SharedText::TextOf(b), text.data(), text.size());
  SharedText::TextOf(b)[text.size()] = '\0';
  return SharedText(b);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedText SharedTextTable::Intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto it = texts_.find(text); it != texts_.end()) return it->second;
  SharedText made(text);
  const std::string_view key = made.view();
  return texts_.emplace(key, std::move(made)).first->second;
}

SharedText SharedTextTable::Intern(std::string_view text, SharedTextArena& arena, size_t limit) {
  if (text.empty()) return {};
  if (auto it = texts_.find(text); it != texts_.end()) return it->second;
  SharedText made = arena.Make(text);
  if (texts_.size() >= limit) return made;
  const std::string_view key = made.view();
  return texts_.emplace(key, std::move(made)).first->second;
}

}  // namespace ombrel::base
