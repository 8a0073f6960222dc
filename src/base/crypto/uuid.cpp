#include "base/crypto/uuid.h"

#include <algorithm>
#include <cstring>

#include "base/text/encoding.h"

namespace ombrel::base {
namespace {

constexpr size_t kTextSize = 36;
constexpr size_t kHyphens[] = {8, 13, 18, 23};

bool IsHyphenAt(size_t i) { return std::ranges::find(kHyphens, i) != std::end(kHyphens); }

}  // namespace

std::string UUID::String() const {
  std::string hex =
      HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string out;
  out.reserve(kTextSize);
  size_t h = 0;
  for (size_t i = 0; i < kTextSize; ++i) out += IsHyphenAt(i) ? '-' : hex[h++];
  return out;
}

Result<UUID> NewRandomUUID(RandomSource& random) {
  std::string b = TRY_WRAP(random.Bytes(16), "new uuid");
  UUID u;
  std::memcpy(u.bytes.data(), b.data(), u.bytes.size());
  u.bytes[6] = uint8_t((u.bytes[6] & 0x0f) | 0x40);  // version 4
  u.bytes[8] = uint8_t((u.bytes[8] & 0x3f) | 0x80);  // variant 10xx
  return u;
}

Result<std::string> NewUUID(RandomSource& random) {
  UUID u = TRY(NewRandomUUID(random));
  return u.String();
}

Result<UUID> ParseUUID(std::string_view text) {
  auto invalid = [&] { return Failf("invalid UUID {:?}", text); };
  if (text.size() != kTextSize) return invalid();
  std::string hex;
  hex.reserve(32);
  for (size_t i = 0; i < kTextSize; ++i) {
    if (IsHyphenAt(i) != (text[i] == '-')) return invalid();
    if (text[i] != '-') hex += text[i];
  }
  auto bytes = HexDecode(hex);
  if (!bytes) return invalid();
  UUID u;
  std::memcpy(u.bytes.data(), bytes->data(), u.bytes.size());
  return u;
}

bool IsValidUUID(std::string_view text) { return ParseUUID(text).has_value(); }

}  // namespace ombrel::base
