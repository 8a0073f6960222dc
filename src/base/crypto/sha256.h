// SHA-256 (FIPS 180-4). Input bytes are std::string_view; the digest is a fixed 32-byte array.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ombrel::base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view bytes);
// Lower-case hexadecimal of the digest (revisions, cache keys, file names).
std::string Sha256Hex(std::string_view bytes);

// The digest's bytes as a string view, for APIs that take byte strings.
inline std::string_view DigestBytes(const Sha256Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Hashes input that arrives in pieces (files, streams). Final() ends the hash; the hasher may
// then be reused for a new input.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  void Update(std::string_view bytes);
  Sha256Digest Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::base
