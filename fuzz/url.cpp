// URL parsing, query strings, unescaping, path joining and a redirect's reference resolved: errors or values that survive being
// written and read again.
#include "base/http/url.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::base;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  (void)IsLoopbackHost(in);
  (void)QueryUnescape(in);
  (void)PathUnescape(in);
  if (auto q = ParseQuery(in)) {
    auto again = ParseQuery(q->Encode());
    FUZZ_CHECK(again && again->pairs().size() == q->pairs().size());
  }
  const auto u = ParseURL(in);
  ombrel::fuzz::NoteRead(u);
  if (u) {
    (void)u->HostPort();
    (void)u->RequestURI();
    (void)u->Query();
    auto again = ParseURL(u->String());
    FUZZ_CHECK(again && again->String() == u->String());
    const auto [first, rest] = ombrel::fuzz::SplitLine(in);
    const std::string_view elems[] = {first, rest, "..", "a/"};
    (void)JoinPath(*u, elems);
  }
  {
    // A server's Location against a base that parses: the result, when it parses, is a URL
    // with a host, never the base's credentials carried along.
    const auto [ref, base] = ombrel::fuzz::SplitLine(in);
    if (auto u = ParseURL(base)) {
      if (auto next = ResolveReference(base, ref)) {
        if (auto v = ParseURL(*next); v && !ref.starts_with("//") && ref.find(':') == std::string_view::npos) {
          FUZZ_CHECK(v->userinfo.empty());
        }
      }
    }
  }
  return 0;
}
