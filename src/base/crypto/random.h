// Randomness. Code that draws random values takes a RandomSource so tests can make the draws
// repeatable; SystemRandom() is the kernel's generator and the default everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors/error.h"

namespace ombrel::base {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // n random bytes.
  virtual Result<std::string> Bytes(size_t n) = 0;
  // A uniform value in [0, n); n must be positive. Unbiased (rejection sampling over Bytes).
  virtual Result<uint64_t> UniformInt(uint64_t n);
};

// The kernel's cryptographically secure generator (getrandom). Failures are errors, never a
// weaker fallback. Safe to use from any thread.
RandomSource& SystemRandom();

// n secure random bytes from the system generator.
Result<std::string> RandomBytes(size_t n);
// n secure random bytes as 2n lower-case hexadecimal digits.
Result<std::string> RandomHex(size_t n);

// A repeatable stream from a seed, for tests only: never for secrets.
class SeededRandomSource final : public RandomSource {
 public:
  explicit SeededRandomSource(uint64_t seed) : state_(seed) {}
  Result<std::string> Bytes(size_t n) override;

 private:
  uint64_t Next();
  uint64_t state_;
};

}  // namespace ombrel::base
