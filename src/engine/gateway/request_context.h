// Values a caller attaches to a gateway request's context: the deadline of the whole resolve
// operation and a request-carried access token. Their keys are private to this package, so
// only these functions set or read them; every context derived from one that carries them
// (base::WithCancel, WithDeadline, WithTimeout) carries them too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/concurrency/context.h"

namespace ombrel::gateway {

// When ctx has a deadline, a derived context that also carries it as the operation deadline.
base::Context WithResolveOperationBudget(const base::Context& ctx);
// A derived context carrying the trimmed token, also when it is empty.
base::Context WithRequestAccessToken(const base::Context& ctx, std::string_view token);

// (token, present): present whenever a token was attached, even an empty one.
std::pair<std::string, bool> requestAccessTokenFromContext(const base::Context& ctx);
std::optional<base::Context::TimePoint> resolveOperationDeadline(const base::Context& ctx);

}  // namespace ombrel::gateway
