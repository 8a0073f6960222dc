// Base64 (standard, URL-safe, unpadded URL-safe) and hex decoding: what decodes encodes back
// to text that decodes to the same bytes.
#include "base/text/encoding.h"
#include "fuzz_check.h"

namespace {

template <typename Decode, typename Encode>
bool RoundTrip(std::string_view in, Decode decode, Encode encode) {
  auto bytes = decode(in);
  if (!bytes) return false;
  auto again = decode(encode(*bytes));
  FUZZ_CHECK(again && *again == *bytes);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  ombrel::fuzz::NoteRead(RoundTrip(in, Base64Decode, Base64Encode));
  RoundTrip(in, Base64UrlDecode, Base64UrlEncode);
  RoundTrip(in, Base64RawUrlDecode, Base64RawUrlEncode);
  RoundTrip(in, HexDecode, HexEncode);
  return 0;
}
