// Links handed to the program by the desktop ("ombrel://auth/callback?…" and
// "ombrel://auth/handoff?source=…"): what they give is a loopback callback address whose query
// reaches the callback as the link had it, or a known hand-off source. Also the server's
// refusal of an exchange.
#include "app/auth/signin/oauth.h"
#include "base/http/url.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view in = fuzz::Text(data, size);
  const auto loopback = app::oauthLoopbackURLFromDeepLink(in, 49200);
  fuzz::NoteRead(loopback);
  if (loopback) {
    auto url = base::ParseURL(*loopback);
    FUZZ_CHECK(url && url->host == "127.0.0.1" && url->port == "49200");
    auto query = url->Query();
    FUZZ_CHECK(query && !query->Get("state").empty());
  }
  if (auto source = app::browserHandoffSourceFromDeepLink(in)) {
    FUZZ_CHECK(*source == "copy" || *source == "email" || *source == "website");
  }
  (void)app::parseOAuthErrorResponse(400, in);
  return 0;
}
