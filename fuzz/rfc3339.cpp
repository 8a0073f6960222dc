// RFC 3339 times: what parses is written back in a form that parses to the same instant and
// offset.
#include "base/time/time.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base;
  auto t = ParseRFC3339(ombrel::fuzz::Text(data, size));
  ombrel::fuzz::NoteRead(t);
  if (!t) return 0;
  auto nano = ParseRFC3339(FormatRFC3339Nano(*t));
  FUZZ_CHECK(nano && *nano == *t && nano->OffsetMinutes().value_or(0) == t->OffsetMinutes().value_or(0));
  auto whole = ParseRFC3339(FormatRFC3339(*t));
  FUZZ_CHECK(whole && whole->UnixSeconds() == t->UnixSeconds());
  return 0;
}
