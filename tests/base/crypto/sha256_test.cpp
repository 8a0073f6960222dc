#include "base/crypto/sha256.h"

#include <gtest/gtest.h>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

std::string Hex(const Sha256Digest& d) { return HexEncode(DigestBytes(d)); }

// FIPS 180-2 appendix B and the empty message.
struct Vector {
  std::string message;
  std::string digest;
};
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, OneShotMatchesFipsVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Hex(Sha256(v.message)), v.digest);
    EXPECT_EQ(Sha256Hex(v.message), v.digest);
  }
}

TEST(Sha256Test, HasherMatchesOneShotAcrossChunkSizesAndIsReusable) {
  const Vector& v = kVectors[3];
  Sha256Hasher h;
  for (size_t chunk : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(4096)}) {
    for (size_t i = 0; i < v.message.size(); i += chunk) {
      h.Update(std::string_view(v.message).substr(i, chunk));
    }
    EXPECT_EQ(Hex(h.Final()), v.digest) << chunk;
  }
  h.Update("abc");
  EXPECT_EQ(Hex(h.Final()), kVectors[1].digest);
  EXPECT_EQ(Hex(h.Final()), kVectors[0].digest);
}

TEST(Sha256Test, HashesEmbeddedNulBytes) {
  EXPECT_NE(Sha256Hex(std::string("a\0b", 3)), Sha256Hex("a"));
}

}  // namespace
}  // namespace ombrel::base
