// A string value whose text is shared between copies: an 8-byte handle to an immutable,
// reference-counted block (null when empty). Nothing ever changes a block in place, so
// sharing one between copies cannot be seen; assigning replaces the handle. Records held by
// the ten thousand (a learned cache's entries) use it for texts that are mostly empty or the
// same in nearly every record, which a decoder can then hand out once (SharedTextTable), and
// whose other texts a decoder can lay one after another in shared buffers (SharedTextArena).
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ombrel::base {

class SharedTextArena;

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) : block_(Make(text)) {}  // NOLINT: a value like a string
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT

  SharedText(const SharedText& other) noexcept : block_(other.block_) { Retain(block_); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept {
    Retain(other.block_);
    Release(block_);
    block_ = other.block_;
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      Release(block_);
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
  SharedText& operator=(const std::string& text) { return *this = SharedText(text); }
  SharedText& operator=(const char* text) { return *this = SharedText(text); }
  ~SharedText() { Release(block_); }

  bool empty() const noexcept { return block_ == nullptr; }
  size_t size() const noexcept { return block_ ? block_->size & kSizeMask : 0; }
  size_t length() const noexcept { return size(); }
  const char* data() const noexcept { return block_ ? TextOf(block_) : ""; }
  const char* c_str() const noexcept { return data(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  void clear() noexcept {
    Release(block_);
    block_ = nullptr;
  }

  operator std::string_view() const noexcept { return view(); }  // NOLINT
  explicit operator std::string() const { return str(); }

  // Whether two handles hold the same block (a test of sharing, not of content).
  bool SharesBlockWith(const SharedText& other) const noexcept { return block_ == other.block_; }

  // By content, as std::string compares.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  friend class SharedTextArena;

  // The text (size bytes and a NUL) follows the block. A block of an arena's buffer has
  // kInBuffer set in its size and the buffer's address just before it.
  struct Block {
    std::atomic<uint32_t> refs;
    uint32_t size;
  };
  static constexpr uint32_t kInBuffer = uint32_t{1} << 31;
  static constexpr uint32_t kSizeMask = kInBuffer - 1;
  static char* TextOf(Block* b) noexcept { return reinterpret_cast<char*>(b + 1); }
  explicit SharedText(Block* adopted) noexcept : block_(adopted) {}

  static Block* Make(std::string_view text);
  static void Retain(Block* b) noexcept {
    if (b) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Block* b) noexcept {
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(b);
  }
  static void Free(Block* b) noexcept;

  Block* block_ = nullptr;
};

static_assert(sizeof(SharedText) == sizeof(void*));

inline std::string operator+(const std::string& a, const SharedText& b) {
  std::string out = a;
  out += b.view();
  return out;
}
inline std::string operator+(const SharedText& a, std::string_view b) {
  std::string out = a.str();
  out += b;
  return out;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Texts made one after another in shared buffers: one allocation for a buffer of many texts in
// place of one for each, for a decoder that makes hundreds of thousands of small texts on
// several threads (which then wait on the allocator's locks). A buffer is freed once the arena
// and every text made in it are gone, so a text of it may outlive the arena and be dropped on
// any thread. Not for concurrent use: each decoding thread keeps its own.
class SharedTextArena {
 public:
  SharedTextArena() = default;
  SharedTextArena(const SharedTextArena&) = delete;
  SharedTextArena& operator=(const SharedTextArena&) = delete;
  ~SharedTextArena();

  SharedText Make(std::string_view text);

 private:
  friend class SharedText;
  struct Buffer {
    std::atomic<uint32_t> refs;  // the arena's hold while it fills it, and one per text
  };
  static void ReleaseBuffer(Buffer* b) noexcept;

  Buffer* buffer_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// One decoder's table of the texts it has handed out, so that every record it reads shares one
// block for each repeated value. Not for concurrent use: each decoding thread keeps its own.
class SharedTextTable {
 public:
  // The table's text equal to text, made on first sight.
  SharedText Intern(std::string_view text);
  // The same, made in arena on first sight; while the table already holds limit texts, a text
  // it lacks is made there without being kept (a text that differs in every record, such as an
  // action ID, would otherwise fill it with one entry a record).
  SharedText Intern(std::string_view text, SharedTextArena& arena, size_t limit);
  void Clear() { texts_.clear(); }

 private:
  std::unordered_map<std::string_view, SharedText> texts_;  // keys view their own values
};

}  // namespace ombrel::base

template <>
struct std::hash<ombrel::base::SharedText> {
  size_t operator()(const ombrel::base::SharedText& t) const noexcept {
    return std::hash<std::string_view>()(t.view());
  }
};
