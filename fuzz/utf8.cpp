// UTF-8 decoding with U+FFFD recovery, normalisation and case mapping: every output is valid
// UTF-8, decoding always advances, and NFC is stable.
#include "base/text/unicode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  size_t runes = 0;
  for (std::string_view rest = in; !rest.empty(); ++runes) {
    DecodedRune r = DecodeRune(rest);
    FUZZ_CHECK(r.width > 0 && r.width <= rest.size());
    (void)GetGeneralCategory(r.cp);
    rest.remove_prefix(r.width);
  }
  FUZZ_CHECK(CodePointCount(in) == runes);
  const std::string valid = ToValidUtf8(in);
  ombrel::fuzz::NoteRead(IsValidUtf8(in));
  FUZZ_CHECK(IsValidUtf8(valid));
  FUZZ_CHECK(IsValidUtf8(in) == (valid == in));
  const std::string nfc = NormalizeNFC(in);
  FUZZ_CHECK(IsValidUtf8(nfc) && NormalizeNFC(nfc) == nfc && IsNormalizedNFC(nfc));
  FUZZ_CHECK(IsValidUtf8(NormalizeNFKC(in)));
  FUZZ_CHECK(IsValidUtf8(ToLowerSimple(in)) && IsValidUtf8(ToUpperSimple(in)));
  (void)TrimUnicodeSpace(in);
  (void)TrimLower(in);
  return 0;
}
