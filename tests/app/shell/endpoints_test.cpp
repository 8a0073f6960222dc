// The gateway's base URL: the build's values win; unpinned builds take the environment; the
// "/v1" rule.
#include <gtest/gtest.h>

#include <map>

#include "app/shell/endpoints.h"

namespace ombrel::app {
namespace {

platform::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EndpointsTest, NormalisesTheGatewayPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/api/", "https://h/api/v1"},
      {"https://h", "https://h/v1"},
      {" https://h/v1/ ", "https://h/v1"},
      {"https://h/functions/v1/", "https://h/functions/v1"},
      {"https://h/API/V1", "https://h/API/V1"},
      {"not a url/", "not a url"},
      // A "/" inside the query or the fragment is theirs, not the path's.
      {"https://h/foo/?q=/", "https://h/foo/v1?q=/"},
      {"https://h/foo/#part/", "https://h/foo/v1#part/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeGatewayBaseURL(c.in), c.out) << c.in;
}

TEST(EndpointsTest, PinnedBuildsIgnoreTheEnvironment) {
  BuildEndpoints pinned{"https://api.example", "https://api.example/v1"};
  auto env = Env({{"OMBREL_GATEWAY_URL", "http://evil.example"}, {"API_BASE_URL", "http://x"}});
  EXPECT_EQ(runtimeGatewayURL(env, pinned), "https://api.example/v1");
  EXPECT_EQ(runtimeAPIBaseURL(env, pinned), "https://api.example");
}

TEST(EndpointsTest, UnpinnedBuildsTakeTheEnvironmentElseTheLocalGateway) {
  BuildEndpoints none;
  EXPECT_EQ(runtimeGatewayURL(Env({}), none), "http://127.0.0.1:8787/v1");
  EXPECT_EQ(runtimeAPIBaseURL(Env({}), none), "http://127.0.0.1:8787");
  EXPECT_EQ(runtimeGatewayURL(Env({{"OMBREL_GATEWAY_URL", "https://gw.example"}}), none),
            "https://gw.example/v1");
  EXPECT_EQ(runtimeGatewayURL(Env({{"OMBREL_GATEWAY_URL", "https://gw.example/functions/v1/"}}),
                              none),
            "https://gw.example/functions/v1");
  BuildEndpoints gateway_only{"", "https://gw.example/v1"};
  EXPECT_EQ(defaultAPIBaseURL(gateway_only), "https://gw.example");
}

}  // namespace
}  // namespace ombrel::app
