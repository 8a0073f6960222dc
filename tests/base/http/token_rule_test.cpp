// The one rule for access tokens on the wire, which every HttpDoer applies before it sends.
#include <gtest/gtest.h>

#include "base/http/http_message.h"

namespace ombrel::base {
namespace {

class RecordingDoer final : public HttpDoer {
 public:
  std::vector<HttpRequest> sent;

 protected:
  Result<HttpResponse> Send(const Context&, const HttpRequest& req) override {
    sent.push_back(req);
    return HttpResponse{200, {}, "", req.url};
  }
};

TEST(TokenRuleTest, ATokenGoesOnlyOverTlsOrToThisMachine) {
  struct Case {
    const char* url;
    bool sent;
  } cases[] = {
      {"https://gateway.example.com/v1/x", true},
      {"http://127.0.0.1:8787/v1/x", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:1/x", true},
      {"http://LOCALHOST:1/x", true},
      {"http://[::1]:1/x", true},
      {"http://gateway.example.com/v1/generate-thinking-tts?personality_prompt=secret", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    RecordingDoer doer;
    HttpRequest req;
    req.url = c.url;
    req.bearer_token = "tok";
    auto resp = doer.Do(Context::Background(), req);
    EXPECT_EQ(resp.has_value(), c.sent) << c.url;
    EXPECT_EQ(doer.sent.size(), c.sent ? 1u : 0u) << c.url;
    EXPECT_EQ(!CheckTokenTransport(c.url), c.sent) << c.url;
    if (!c.sent) {
      EXPECT_TRUE(resp.error().Message().starts_with("Get ")) << resp.error().Message();
    }
  }
  RecordingDoer doer;
  HttpRequest req;
  req.url = "http://gateway.example.com/x";
  auto resp = doer.Do(Context::Background(), req);
  EXPECT_TRUE(resp) << "a request without a token may go anywhere";
}

TEST(TokenRuleTest, AnAuthorizationHeaderMadeByHandIsRefused) {
  for (const char* name : {"Authorization", "authorization"}) {
    RecordingDoer doer;
    HttpRequest req;
    req.url = "http://gateway.example.com/x";
    req.AddHeader(name, "Bearer tok");
    auto resp = doer.Do(Context::Background(), req);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), ErrTokenTransport()));
    EXPECT_EQ(resp.error().Message(),
              "Get \"http://gateway.example.com/x\": the Authorization header is set only through "
              "bearer_token");
    EXPECT_TRUE(doer.sent.empty());
  }
  RecordingDoer doer;
  HttpRequest req;
  req.url = "http://gateway.example.com/x";
  req.bearer_token = "tok";
  auto refused = doer.Do(Context::Background(), req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "Get \"http://gateway.example.com/x\": refusing to send an access token over plain "
            "HTTP to a non-loopback host");
}

}  // namespace
}  // namespace ombrel::base
