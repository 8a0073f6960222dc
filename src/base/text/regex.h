// A PCRE2 pattern compiled once, matched on bytes; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {

class Regex {
 public:
  // A pattern that does not compile is a programming error (std::logic_error). A match limit
  // above 0 bounds the work of one match attempt (for patterns run over other programs'
  // files): past it that attempt finds nothing, and FindAll ends with what it found before.
  Regex(std::string_view pattern, bool caseless, uint32_t match_limit = 0);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The whole match and each group of the first match in subject; nullopt when none. A group
  // that took no part is empty.
  std::optional<std::vector<std::string>> Find(std::string_view subject) const;
  // The same for every match, left to right, none overlapping; an empty match moves on by one.
  std::vector<std::vector<std::string>> FindAll(std::string_view subject) const;

 private:
  void* code_ = nullptr;
  void* match_context_ = nullptr;  // the limit's, or null
};

}  // namespace ombrel::base
