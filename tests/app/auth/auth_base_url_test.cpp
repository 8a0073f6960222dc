#include "app/auth/api/base_url.h"

#include <gtest/gtest.h>

namespace ombrel::app {
namespace {

TEST(AuthBaseUrlTest, NormalizeAPIBaseURL) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"https://api.example.com", "https://api.example.com"},
      {"  https://api.example.com/  ", "https://api.example.com"},
      {"https://api.example.com/v1", "https://api.example.com"},
      {"https://api.example.com/V1", "https://api.example.com"},
      // The "/v1" test runs before trailing slashes go: a final "/v1/" stays.
      {"https://api.example.com/v1/", "https://api.example.com/v1"},
      {"https://api.example.com/base/v1", "https://api.example.com/base"},
      {"https://x.example.com/functions/v1", "https://x.example.com"},
      {"https://x.example.com/app/Functions/V1/auth/more", "https://x.example.com/app"},
      {"https://api.example.com/api/?q=1#frag", "https://api.example.com/api"},
      {"http://127.0.0.1:8787/v1", "http://127.0.0.1:8787"},
      // Without a host only trailing slashes go.
      {"api.example.com/v1//", "api.example.com/v1"},
      {"not a url///", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeAPIBaseURL(c.in), c.want) << c.in;
}

TEST(AuthBaseUrlTest, InferLocalAPIURLFromGateway) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"http://127.0.0.1:54321/functions/v1", "http://127.0.0.1:54321"},
      {"http://localhost:8787", "http://localhost:8787"},
      {"http://LOCALHOST:8787/", "http://LOCALHOST:8787"},
      {"https://127.0.0.1:9000/v1/resolve?x=1", "https://127.0.0.1:9000"},
      {"//localhost:8787/v1", "http://localhost:8787"},
      {"http://127.0.0.1:8787/v2", std::nullopt},
      {"https://gateway.example.com/functions/v1", std::nullopt},
      {"http://127.0.0.2:8787/v1", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(inferLocalAPIURLFromGateway(c.in), c.want) << c.in;
}

TEST(AuthBaseUrlTest, JoinURLPathAndEndpoints) {
  const std::string_view segs[] = {"v1", "/version/", "", "/"};
  EXPECT_EQ(joinURLPath("/", segs), "/v1/version");
  EXPECT_EQ(joinURLPath("/base/", segs), "/base/v1/version");
  EXPECT_EQ(joinURLPath("", {}), "/");

  auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "API_BASE_URL") return "https://api.example.com/v1/";
    return std::nullopt;
  };
  EXPECT_EQ(runtimeAPIBaseURL(env, {}), "https://api.example.com/v1");
  EXPECT_EQ(runtimeAPIBaseURL([](std::string_view) { return std::nullopt; }, {}),
            "http://127.0.0.1:8787");
  // Fixed endpoints win over the environment.
  BuildEndpoints pinned{"", "https://gw.example.com/v1?x=1"};
  EXPECT_TRUE(buildEndpointsPinned(pinned));
  EXPECT_EQ(runtimeAPIBaseURL(env, pinned), "https://gw.example.com");
  EXPECT_EQ(defaultAPIBaseURL({"https://api.example.com/v1", ""}), "https://api.example.com");
}

}  // namespace
}  // namespace ombrel::app
