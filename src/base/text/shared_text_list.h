// A list of strings held as one SharedText: the texts packed one after another (a count, then
// each text's size and bytes) in one immutable block that copies share. A learned cache's
// hundred thousand keyword lists were one allocation each on the decode's threads, which then
// waited on the allocator's locks; packed, a decoder lays them in its SharedTextArena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/shared_text.h"

namespace ombrel::base {

class SharedTextList {
 public:
  // Reads the texts in order, as std::string_view.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return {at_ + sizeof(uint32_t), SizeAt(at_)}; }
    iterator& operator++() {
      at_ += sizeof(uint32_t) + SizeAt(at_);
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    friend class SharedTextList;
    explicit iterator(const char* at) : at_(at) {}
    const char* at_ = nullptr;
  };

  SharedTextList() noexcept = default;
  SharedTextList(std::initializer_list<std::string_view> texts);  // NOLINT: a value like a list
  SharedTextList(const std::vector<std::string>& texts);          // NOLINT

  // The list made in arena (empty when texts is).
  template <typename Texts>
  static SharedTextList Make(const Texts& texts, SharedTextArena& arena) {
    std::string packed;
    Pack(texts, packed);
    return SharedTextList(arena.Make(packed));
  }
  // The same, packed in scratch first, whose room a loop over many lists reuses.
  template <typename Texts>
  static SharedTextList Make(const Texts& texts, SharedTextArena& arena, std::string& scratch) {
    Pack(texts, scratch);
    return SharedTextList(arena.Make(scratch));
  }

  bool empty() const noexcept { return packed_.empty(); }
  size_t size() const noexcept { return empty() ? 0 : SizeAt(packed_.data()); }
  iterator begin() const noexcept { return iterator(empty() ? nullptr : packed_.data() + sizeof(uint32_t)); }
  iterator end() const noexcept { return iterator(empty() ? nullptr : packed_.data() + packed_.size()); }
  std::vector<std::string> vector() const { return {begin(), end()}; }

  friend bool operator==(const SharedTextList& a, const SharedTextList& b) noexcept { return a.packed_ == b.packed_; }
  friend bool operator==(const SharedTextList& a, const std::vector<std::string>& b) noexcept;

 private:
  explicit SharedTextList(SharedText packed) noexcept : packed_(std::move(packed)) {}

  static uint32_t SizeAt(const char* at) noexcept {
    uint32_t n;
    std::memcpy(&n, at, sizeof(n));
    return n;
  }
  static void Append(std::string& packed, size_t n) {
    const auto v = static_cast<uint32_t>(n);
    packed.append(reinterpret_cast<const char*>(&v), sizeof(v));
  }
  // An empty list packs to nothing, so that it holds no block.
  template <typename Texts>
  static void Pack(const Texts& texts, std::string& packed) {
    packed.clear();
    size_t count = 0;
    for (const auto& t : texts) {
      if (count++ == 0) Append(packed, 0);
      const std::string_view text(t);
      Append(packed, text.size());
      packed.append(text);
    }
    if (count) {
      const auto v = static_cast<uint32_t>(count);
      std::memcpy(packed.data(), &v, sizeof(v));
    }
  }

  SharedText packed_;
};

static_assert(sizeof(SharedTextList) == sizeof(void*));

std::ostream& operator<<(std::ostream& out, const SharedTextList& list);

}  // namespace ombrel::base
