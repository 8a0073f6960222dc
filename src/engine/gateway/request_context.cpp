#include "engine/gateway/request_context.h"

#include "base/text/trim.h"


namespace ombrel::gateway {

namespace {

const base::ContextKey<base::Context::TimePoint> kOperationDeadline;
const base::ContextKey<std::string> kRequestAccessToken;

}  // namespace

base::Context WithResolveOperationBudget(const base::Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return ctx;
  return base::WithValue(ctx, kOperationDeadline, *deadline);
}

base::Context WithRequestAccessToken(const base::Context& ctx, std::string_view token) {
  return base::WithValue(ctx, kRequestAccessToken, std::string(base::TrimASCIISpace(token)));
}

std::pair<std::string, bool> requestAccessTokenFromContext(const base::Context& ctx) {
  const std::string* token = ctx.Value(kRequestAccessToken);
  if (!token) return {"", false};
  return {*token, true};
}

std::optional<base::Context::TimePoint> resolveOperationDeadline(const base::Context& ctx) {
  const auto* deadline = ctx.Value(kOperationDeadline);
  if (!deadline) return std::nullopt;
  return *deadline;
}

}  // namespace ombrel::gateway
