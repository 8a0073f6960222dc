#include "app/shell/package_tables.h"

#include <array>

namespace ombrel::app {

bool IsOnboardingOutcome(std::string_view outcome) {
  static constexpr std::array<std::string_view, 6> kOutcomes{"",          "success",   "partial",
                                                             "failure",   "cancelled", "reused"};
  for (std::string_view o : kOutcomes) {
    if (o == outcome) return true;
  }
  return false;
}

const PackagePatterns& Patterns() {
  // The "(?i)" prefixes of the patterns are kept in the text: PCRE2 reads them itself.
  static const PackagePatterns patterns{
      {"[^a-zA-Z0-9_-]+", false},
      {"^[a-zA-Z0-9_-]{1,100}$", false},
      {"^[1-9][0-9]*$", false},
      {"^[a-zA-Z0-9_-]{1,64}$", false},
      {R"re((?i)vJoy guid=\{?([0-9a-f-]{36})\}?:\s*\((\d+),\s*(\d+),\s*(\d+)\))re", false},
      {R"re((?i)vjoy id\s+(\d+):\s*\((\d+),\s*(\d+),\s*(\d+)\)\s*-\s*MATCH)re", false},
      {R"re(^\d{1,4}\.\d{1,4}\.\d{1,4}(?:-[a-zA-Z0-9.-]{1,32})?$)re", false},
      {R"re((?i)https?://[^\s"']+\?[^\s"']+)re", false},
      {R"re((?i)^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)re", false},
  };
  return patterns;
}

namespace {

// Whatever a caller asks, the first response is the answer.
class NoRedirectClient final : public base::HttpDoer {
 public:
  NoRedirectClient() : client_([] {
      base::HttpClientOptions o;
      o.default_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDeepLinkForwardTimeout);
      return o;
    }()) {}
  base::Result<base::HttpResponse> Send(const base::Context& ctx, const base::HttpRequest& req) override {
    base::HttpRequest r = req;
    r.follow_redirects = false;
    if (!r.timeout || *r.timeout > kDeepLinkForwardTimeout) r.timeout = kDeepLinkForwardTimeout;
    return client_.Do(ctx, r);
  }

 private:
  base::HttpClient client_;
};

}  // namespace

std::shared_ptr<base::HttpDoer> DeepLinkForwardingClient() {
  static const std::shared_ptr<base::HttpDoer> client = std::make_shared<NoRedirectClient>();
  return client;
}

const std::vector<BuiltInGame>& BuiltInGames() {
  static const std::vector<BuiltInGame> games{{"custom", "Custom / Other", "\U0001F3AE"}};
  return games;
}

const BuiltInGame* FindBuiltInGame(std::string_view id) {
  for (const BuiltInGame& g : BuiltInGames()) {
    if (g.ID == id) return &g;
  }
  return nullptr;
}

}  // namespace ombrel::app
