#include "base/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

class KernelRandom final : public RandomSource {
 public:
  Result<std::string> Bytes(size_t n) override {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t got = getrandom(out.data() + done, n - done, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failf("read system random: {}", std::strerror(errno));
      }
      done += size_t(got);
    }
    return out;
  }
};

}  // namespace

Result<uint64_t> RandomSource::UniformInt(uint64_t n) {
  if (n == 0) return Failf("uniform random integer: empty range");
  // Values below 2^64 mod n would make the low residues more likely; draw again.
  const uint64_t threshold = -n % n;
  for (;;) {
    std::string b = TRY(Bytes(8));
    uint64_t x;
    std::memcpy(&x, b.data(), sizeof x);
    if (x >= threshold) return x % n;
  }
}

RandomSource& SystemRandom() {
  static KernelRandom source;
  return source;
}

Result<std::string> RandomBytes(size_t n) { return SystemRandom().Bytes(n); }

Result<std::string> RandomHex(size_t n) {
  std::string b = TRY(RandomBytes(n));
  return HexEncode(b);
}

uint64_t SeededRandomSource::Next() {
  // splitmix64: small, full-period, good enough to stand in for real randomness in tests.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

Result<std::string> SeededRandomSource::Bytes(size_t n) {
  std::string out;
  out.reserve(n + 8);
  while (out.size() < n) {
    uint64_t v = Next();
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  out.resize(n);
  return out;
}

}  // namespace ombrel::base
