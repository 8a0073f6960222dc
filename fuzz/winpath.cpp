// Lexical Windows paths: cleaning is idempotent and the folding helpers agree with each other.
#include "base/text/winpath.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base::winpath;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  const auto [a, b] = ombrel::fuzz::SplitLine(in);
  const std::string clean = Clean(a);
  ombrel::fuzz::NoteParsed();  // any text is a path
  FUZZ_CHECK(Clean(clean) == clean);
  (void)VolumeName(a);
  (void)Base(a);
  (void)Dir(a);
  (void)Ext(a);
  (void)IsAbs(a);
  (void)FromSlash(ToSlash(a));
  (void)Key(a);
  FUZZ_CHECK(EqualFold(a, a));
  FUZZ_CHECK(EqualFold(a, b) == EqualFold(b, a));
  (void)HasPrefixFold(a, b);
  (void)Join({a, b});
  return 0;
}
