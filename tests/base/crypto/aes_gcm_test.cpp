#include "base/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

std::string H(std::string_view hex) { return HexDecode(hex).value(); }

// AES-256 test cases 13, 14 and 16 of the GCM submission to NIST (McGrew and Viega).
struct Vector {
  std::string key, nonce, plaintext, aad, ciphertext, tag;
};
const Vector kVectors[] = {
    {std::string(32, '\0'), std::string(12, '\0'), "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {std::string(32, '\0'), std::string(12, '\0'), std::string(16, '\0'), "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {H("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
     H("cafebabefacedbaddecaf888"),
     H("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b39"),
     H("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105"
     "6828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, SealMatchesVectorsAndOpenRecoversPlaintext) {
  for (const Vector& v : kVectors) {
    auto sealed = AesGcmSeal(v.key, v.nonce, v.plaintext, v.aad);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(HexEncode(*sealed), v.ciphertext + v.tag);
    auto opened = AesGcmOpen(v.key, v.nonce, *sealed, v.aad);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, v.plaintext);
  }
}

TEST(AesGcmTest, AnyTamperingFailsAuthentication) {
  const Vector& v = kVectors[2];
  const std::string sealed = AesGcmSeal(v.key, v.nonce, v.plaintext, v.aad).value();
  auto flip = [](std::string s, size_t i) {
    s[i] ^= 1;
    return s;
  };
  struct Case {
    const char* name;
    std::string key, nonce, sealed, aad;
  };
  const Case kCases[] = {
      {"ciphertext bit", v.key, v.nonce, flip(sealed, 0), v.aad},
      {"tag bit", v.key, v.nonce, flip(sealed, sealed.size() - 1), v.aad},
      {"key", flip(v.key, 5), v.nonce, sealed, v.aad},
      {"nonce", v.key, flip(v.nonce, 11), sealed, v.aad},
      {"aad", v.key, v.nonce, sealed, flip(v.aad, 0)},
      {"aad dropped", v.key, v.nonce, sealed, ""},
      {"truncated", v.key, v.nonce, sealed.substr(0, sealed.size() - 1), v.aad},
      {"shorter than a tag", v.key, v.nonce, sealed.substr(0, 15), v.aad},
      {"empty", v.key, v.nonce, "", v.aad},
  };
  for (const Case& c : kCases) {
    auto opened = AesGcmOpen(c.key, c.nonce, c.sealed, c.aad);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(Is(opened.error(), AesGcmAuthFailed())) << c.name;
  }
}

// Sealed in pieces of any size, a message gives the bytes it gives sealed whole; in place, it
// opens to the same text as through copies, and one that does not verify leaves none of its
// decrypted bytes in the buffer.
TEST(AesGcmTest, SealingInPiecesAndOpeningInPlaceMatchTheCopyingForms) {
  for (const Vector& v : kVectors) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{17}, size_t{1} << 20}) {
      AesGcmSealer sealer = AesGcmSealer::Start(v.key, v.nonce, v.aad).value();
      std::string text = v.plaintext;
      for (size_t at = 0; at < text.size(); at += piece) {
        ASSERT_FALSE(sealer.Update(text.data() + at, std::min(piece, text.size() - at)));
        ASSERT_FALSE(sealer.Update(text.data() + at, 0)) << "an empty piece changes nothing";
      }
      const std::string tag = sealer.Finish().value();
      EXPECT_EQ(HexEncode(text + tag), v.ciphertext + v.tag) << "pieces of " << piece;
      EXPECT_TRUE(sealer.Update(text.data(), text.size())) << "no piece after the tag";
      EXPECT_FALSE(sealer.Finish()) << "one tag";
    }
    std::string sealed = AesGcmSeal(v.key, v.nonce, v.plaintext, v.aad).value();
    auto n = AesGcmOpenInPlace(v.key, v.nonce, sealed.data(), sealed.size(), v.aad);
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(sealed.substr(0, *n), v.plaintext);
  }
  EXPECT_FALSE(AesGcmSealer::Start(std::string(16, 'k'), std::string(12, 'n'), ""));

  const Vector& v = kVectors[2];
  const std::string sealed = AesGcmSeal(v.key, v.nonce, v.plaintext, v.aad).value();
  for (const auto& [name, key, damaged] : {std::tuple{"key", std::string(32, 'k'), sealed},
                                           std::tuple{"tag bit", v.key, sealed.substr(0, sealed.size() - 1) + "!"}}) {
    std::string buffer = damaged;
    auto n = AesGcmOpenInPlace(key, v.nonce, buffer.data(), buffer.size(), v.aad);
    ASSERT_FALSE(n) << name;
    EXPECT_TRUE(Is(n.error(), AesGcmAuthFailed())) << name;
    EXPECT_EQ(buffer.substr(0, v.plaintext.size()), std::string(v.plaintext.size(), '\0')) << name;
  }
  std::string shorter = sealed.substr(0, 15);
  EXPECT_TRUE(Is(AesGcmOpenInPlace(v.key, v.nonce, shorter.data(), shorter.size(), v.aad).error(),
                 AesGcmAuthFailed()));
}

TEST(AesGcmTest, RefusesWrongKeyAndNonceSizes) {
  const std::string key(32, 'k'), nonce(12, 'n');
  EXPECT_FALSE(AesGcmSeal(std::string(16, 'k'), nonce, "x", ""));
  EXPECT_FALSE(AesGcmSeal(key, std::string(16, 'n'), "x", ""));
  auto r = AesGcmOpen(std::string(31, 'k'), nonce, std::string(32, 's'), "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(Is(r.error(), AesGcmAuthFailed()));
  EXPECT_EQ(r.error().Message(), "aes-gcm: key must be 32 bytes, got 31");
}

TEST(AesGcmTest, LargeMessageRoundTrips) {
  const std::string key(32, '\x42'), nonce(12, '\x07');
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31);
  auto sealed = AesGcmSeal(key, nonce, big, "hdr").value();
  EXPECT_EQ(sealed.size(), big.size() + kAesGcmTagSize);
  EXPECT_EQ(AesGcmOpen(key, nonce, sealed, "hdr").value(), big);
}

// Opened by several threads, a message of megabytes gives what one thread gives, whatever its
// length against the 16-byte blocks and the parts, with or without additional data; and a
// changed byte anywhere (either side of a part's edge, the last partial block, the tag, the
// additional data) fails with every byte of the text wiped.
TEST(AesGcmTest, OpeningInPartsSideBySideMatchesOneThread) {
  const std::string key(32, '\x5a'), nonce = H("cafebabefacedbaddecaf888");
  constexpr size_t kMiB = size_t{1} << 20;
  for (const size_t length : {3 * kMiB - 1, 3 * kMiB, 3 * kMiB + 7, 8 * kMiB + 16 * 3 + 5}) {
    std::string plain(length, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(i * 131 + i / 4093);
    for (const std::string& aad : {std::string(), std::string("hdr"), std::string(37, 'a')}) {
      const std::string sealed = AesGcmSeal(key, nonce, plain, aad).value();
      for (const size_t threads : {size_t{2}, size_t{3}, size_t{8}}) {
        const std::string name = std::to_string(length) + " bytes, aad " + std::to_string(aad.size()) +
                                 ", " + std::to_string(threads) + " threads";
        std::string buffer = sealed;
        auto n = AesGcmOpenInPlace(key, nonce, buffer.data(), buffer.size(), aad, threads);
        ASSERT_TRUE(n) << name << ": " << n.error().Message();
        ASSERT_EQ(*n, length) << name;
        EXPECT_TRUE(buffer.compare(0, length, plain) == 0) << name;
      }
    }
    // Where the parts of (at most) three threads meet, each a whole number of blocks and at
    // least a megabyte, and the ends.
    const size_t parts = std::min<size_t>(3, length / kMiB);
    const size_t edge = ((length + 15) / 16 + parts - 1) / parts * 16;
    const std::string sealed = AesGcmSeal(key, nonce, plain, "hdr").value();
    struct Damage {
      const char* name;
      size_t at;  // the byte of the sealed form changed
      std::string aad = "hdr";
    };
    const Damage kDamage[] = {{"first byte", 0},          {"before an edge", edge - 1},
                              {"after an edge", edge},    {"second edge", 2 * edge},
                              {"last text byte", length - 1}, {"tag", length + 15},
                              {"aad", 0, "hdR"}};
    for (const Damage& d : kDamage) {
      std::string buffer = sealed;
      if (d.aad == "hdr") buffer[d.at] ^= 0x10;
      auto n = AesGcmOpenInPlace(key, nonce, buffer.data(), buffer.size(), d.aad, 3);
      ASSERT_FALSE(n) << d.name;
      EXPECT_TRUE(Is(n.error(), AesGcmAuthFailed())) << d.name;
      EXPECT_TRUE(buffer.compare(0, length, std::string(length, '\0')) == 0) << d.name << ": the text is wiped";
    }
  }
}

}  // namespace
}  // namespace ombrel::base
