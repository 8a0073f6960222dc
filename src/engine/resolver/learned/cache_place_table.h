// An open-addressing table from a key's hash to a value, for the maps a large learned cache's
// load fills (a hundred thousand keys): one allocation for the whole table in place of a node
// per key. The caller tells two keys apart through `same(value)`, asked only of values whose
// stored hash is the key's, so the keys may stay where they are (the value a place in a list).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ombrel::resolver {

template <typename Value = size_t>
class CachePlaceTable {
 public:
  CachePlaceTable() = default;
  // A table moved from is empty.
  CachePlaceTable(CachePlaceTable&& other) noexcept
      : slots_(std::move(other.slots_)), used_(std::exchange(other.used_, 0)) {
    other.slots_.clear();
  }
  CachePlaceTable& operator=(CachePlaceTable&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      other.slots_.clear();
      used_ = std::exchange(other.used_, 0);
    }
    return *this;
  }
  CachePlaceTable(const CachePlaceTable&) = default;
  CachePlaceTable& operator=(const CachePlaceTable&) = default;

  // Empties the table and makes room for `expected` keys without growing.
  void reset(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.clear();
    slots_.resize(capacity);
    used_ = 0;
  }
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  bool empty() const { return used_ == 0; }
  size_t size() const { return used_; }

  // The value filed under the key of this hash for which same(value) holds, or null.
  template <typename Same>
  const Value* find(size_t hash, Same&& same) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (!s.used) return nullptr;
      if (s.hash == hash && same(s.value)) return &s.value;
    }
  }

  // Files value under the key, in place of the value filed under an equal key.
  template <typename Same>
  void insert_or_assign(size_t hash, Value value, Same&& same) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (!s.used) {
        s = Slot{hash, std::move(value), true};
        ++used_;
        return;
      }
      if (s.hash == hash && same(s.value)) {
        s.value = std::move(value);
        return;
      }
    }
  }

  // Removes the key's value; false when none was filed.
  template <typename Same>
  bool erase(size_t hash, Same&& same) {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (!s.used) return false;
      if (s.hash == hash && same(s.value)) break;
    }
    // The slots after it that would no longer be reached move back into the gap.
    for (size_t gap = at, next = (at + 1) & mask;; next = (next + 1) & mask) {
      Slot& s = slots_[next];
      if (!s.used) {
        slots_[gap] = Slot{};
        break;
      }
      const size_t home = s.hash & mask;
      // Moved back only when its home is not in (gap, next], cyclically.
      const bool reachable = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
      if (!reachable) {
        slots_[gap] = std::move(s);
        s = Slot{};
        gap = next;
      }
    }
    --used_;
    return true;
  }

 private:
  struct Slot {
    size_t hash = 0;
    Value value{};
    bool used = false;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
      if (!s.used) continue;
      size_t at = s.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace ombrel::resolver
