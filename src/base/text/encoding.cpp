#include "base/text/encoding.h"

#include <array>
#include <cstdint>

namespace ombrel::base {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad = '=';

std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 |
                 uint8_t(in[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 0) return out;
  uint32_t v = uint32_t(uint8_t(in[i])) << 16;
  if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
  out += alphabet[v >> 18 & 63];
  out += alphabet[v >> 12 & 63];
  if (rest == 2) out += alphabet[v >> 6 & 63];
  if (pad) out.append(3 - rest, kPad);
  return out;
}

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable MakeTable(std::string_view alphabet) {
  DecodeTable t{};
  t.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) t[uint8_t(alphabet[i])] = int8_t(i);
  return t;
}

constexpr DecodeTable kStdTable = MakeTable(kStdAlphabet);
constexpr DecodeTable kUrlTable = MakeTable(kUrlAlphabet);

Result<std::string> Decode(std::string_view text, const DecodeTable& table, bool padded) {
  // Positions in errors refer to the original text, line breaks included.
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;       // sextets in the current quantum
  int pads = 0;       // "=" seen in the current quantum
  bool ended = false; // a padded quantum closed the data
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return Failf("illegal base64 data at input byte {}", i);
    if (c == kPad) {
      // Padding may only complete a quantum that holds two or three sextets.
      if (!padded || have + pads < 2) return Failf("illegal base64 data at input byte {}", i);
      if (++pads + have == 4) ended = true;
      continue;
    }
    if (pads > 0) return Failf("illegal base64 data at input byte {}", i);
    int8_t v = table[uint8_t(c)];
    if (v < 0) return Failf("illegal base64 data at input byte {}", i);
    acc = acc << 6 | uint32_t(v);
    if (++have == 4) {
      out += char(acc >> 16);
      out += char(acc >> 8);
      out += char(acc);
      acc = 0;
      have = 0;
    }
  }
  if (pads > 0 && !ended) return Failf("illegal base64 data at input byte {}", text.size());
  if (have == 1) return Failf("illegal base64 data at input byte {}", text.size());
  if (have > 1 && padded && !ended) {
    return Failf("illegal base64 data at input byte {}", text.size());
  }
  if (have == 2) {
    out += char(acc >> 4);
  } else if (have == 3) {
    out += char(acc >> 10);
    out += char(acc >> 2);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kStdAlphabet, true); }
Result<std::string> Base64Decode(std::string_view text) { return Decode(text, kStdTable, true); }

std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kUrlAlphabet, true); }
Result<std::string> Base64UrlDecode(std::string_view text) {
  return Decode(text, kUrlTable, true);
}

std::string Base64RawUrlEncode(std::string_view bytes) {
  return Encode(bytes, kUrlAlphabet, false);
}
Result<std::string> Base64RawUrlDecode(std::string_view text) {
  return Decode(text, kUrlTable, false);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    out += kDigits[uint8_t(b) >> 4];
    out += kDigits[uint8_t(b) & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Failf("odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return Failf("invalid hex byte {:?}", text.substr(hi < 0 ? i : i + 1, 1));
    }
    out += char(hi << 4 | lo);
  }
  return out;
}

}  // namespace ombrel::base
