// The resolve answer of the onboarding demo as decoded, and its validation into the previewed
// result the UI shows.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/onboarding/demo/demo_types.h"
#include "base/errors/error.h"

namespace ombrel::app {

struct onboardingDemoResolveResponse {
  std::string outcome{}, requestID{}, playbackToken{};
  DemoSemanticResult result{};  // raw fields as sent
  std::string context{};
  std::optional<int64_t> attemptsRemaining{};
  std::string diagnosticDataReference{}, diagnosticDataExpiresAt{}, diagnosticReviewPhrase{};
  std::optional<std::string> diagnosticReviewResult{};  // the raw JSON value when present
  std::string error{};
};

// The decoded body (see demoResolveResponseSchema) as a response, the review result kept as
// the exact text of raw (the body as received); a member of the wrong type fails with
// "onboarding demo response is invalid".
base::Result<onboardingDemoResolveResponse> readDemoResolveResponse(const nlohmann::json& body,
                                                                    std::string_view raw);

// The result without its session status, or the first rule it breaks.
base::Result<DemoResolveResult> validatedDemoResolveResult(const onboardingDemoResolveResponse& r);

}  // namespace ombrel::app
