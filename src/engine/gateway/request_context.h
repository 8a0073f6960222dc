// Values a caller attaches to a gateway request's context: the deadline of the whole resolve
// operation and a request-carried access token. Only these functions set or read them.
//
// The values belong to the context these functions return. A context derived from it with
// base::WithCancel/WithDeadline does not see them; derive with the functions below instead,
// which carry the values along.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"

namespace ombrel::gateway {

// When ctx has a deadline, a derived context that also carries it as the operation deadline.
base::Context WithResolveOperationBudget(const base::Context& ctx);
// A derived context carrying the trimmed token, also when it is empty.
base::Context WithRequestAccessToken(const base::Context& ctx, std::string_view token);

// (token, present): present whenever a token was attached, even an empty one.
std::pair<std::string, bool> requestAccessTokenFromContext(const base::Context& ctx);
std::optional<base::Context::TimePoint> resolveOperationDeadline(const base::Context& ctx);

// Children that keep the gateway values of their parent.
base::CancelableContext WithCancel(const base::Context& parent);
base::CancelableContext WithDeadline(const base::Context& parent, base::Context::TimePoint t);
base::CancelableContext WithTimeout(const base::Context& parent, std::chrono::nanoseconds d);

}  // namespace ombrel::gateway
