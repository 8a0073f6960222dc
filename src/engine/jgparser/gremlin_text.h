// Text helpers shared by the Joystick Gremlin profile reader and the profile rewriter: decimal
// integers as the profiles write them, and the profile and log-line patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::jgparser {

// An optional sign and decimal digits, nothing else, fitting 64 bits.
std::optional<int64_t> ParseInt(std::string_view s);

// A PCRE2 pattern compiled once; safe to share between threads.
class Regex {
 public:
  Regex(std::string_view pattern, bool caseless);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The whole match and each group of the first match in subject; nullopt when none.
  std::optional<std::vector<std::string>> Find(std::string_view subject) const;

 private:
  void* code_ = nullptr;
};

}  // namespace ombrel::jgparser
