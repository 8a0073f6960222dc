// Semantic versions: strict and loose parsing, and precedence that agrees with the text form.
#include "base/text/semver.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  auto strict = ParseSemver(in);
  auto loose = ParseSemverLoose(in);
  ombrel::fuzz::NoteRead(strict);
  if (strict) {
    FUZZ_CHECK(loose && *loose == *strict);
    FUZZ_CHECK(strict->ToString() == in);
  }
  if (loose) {
    auto again = ParseSemver(loose->ToString());
    FUZZ_CHECK(again && *again == *loose);
    // Two versions from one input compare consistently both ways.
    const auto [first, rest] = ombrel::fuzz::SplitLine(in);
    auto a = ParseSemverLoose(first), b = ParseSemverLoose(rest);
    if (a && b) FUZZ_CHECK((*a < *b) == (*b > *a) && (*a == *b) == (*b == *a));
  }
  return 0;
}
