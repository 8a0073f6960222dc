// The application's shared, read-only values, made once at start-up: onboarding outcomes, the
// compiled patterns its services match with, the deep-link forwarding client and the built-in
// "custom" game. Nothing here changes after it is first built.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http_client.h"
#include "base/text/regex.h"

namespace ombrel::app {

// The outcomes an onboarding event may carry ("" is no outcome).
bool IsOnboardingOutcome(std::string_view outcome);

// The patterns, compiled once, named for what they match.
struct PackagePatterns {
  base::Regex bindingFileSegmentInvalid;  // every run to replace in a generated file-name segment
  base::Regex fillerRunID;
  base::Regex positiveDecimal;
  base::Regex gameID;
  base::Regex vjoyGUIDLine;
  base::Regex vjoyMatchedID;
  base::Regex diagnosticsVersion;
  base::Regex urlWithQuery;
  base::Regex uuidV1To5;
};
const PackagePatterns& Patterns();

// The client that hands a sign-in callback deep link to the account service's own loopback
// callback: it never follows a redirect, and waits 35 s (the 30 s callback wait plus the
// server's 5 s shutdown grace).
inline constexpr std::chrono::seconds kDeepLinkForwardTimeout{35};
std::shared_ptr<base::HttpDoer> DeepLinkForwardingClient();

// The catch-all game of the built-in list.
struct BuiltInGame {
  std::string ID;
  std::string Name;
  std::string Icon;
};
const std::vector<BuiltInGame>& BuiltInGames();
const BuiltInGame* FindBuiltInGame(std::string_view id);

}  // namespace ombrel::app
