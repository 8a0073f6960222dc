#include "engine/gateway/request_context.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/gateway/trim.h"

namespace ombrel::gateway {

namespace {

// base::Context has no value slots, so the values live beside the context's state, keyed by
// it; the weak reference tells a live entry from a reused address.
struct Values {
  std::optional<base::Context::TimePoint> operation_deadline;
  std::optional<std::string> token;
};

struct Entry {
  std::weak_ptr<base::detail::ContextState> state;
  Values values;
};

std::mutex g_mu;
std::map<const void*, Entry>& Table() {
  static auto* table = new std::map<const void*, Entry>();
  return *table;
}

Values Lookup(const base::Context& ctx) {
  const auto& s = ctx.state();
  if (!s) return {};
  std::lock_guard lk(g_mu);
  auto it = Table().find(s.get());
  if (it == Table().end() || it->second.state.lock() != s) return {};
  return it->second.values;
}

void Store(const base::Context& ctx, Values v) {
  std::lock_guard lk(g_mu);
  auto& table = Table();
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.state.expired() ? table.erase(it) : std::next(it);
  }
  table[ctx.state().get()] = Entry{ctx.state(), std::move(v)};
}

base::CancelableContext Carry(const base::Context& parent, base::CancelableContext child) {
  Values v = Lookup(parent);
  if (v.operation_deadline || v.token) Store(child.ctx, std::move(v));
  return child;
}

}  // namespace

base::Context WithResolveOperationBudget(const base::Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return ctx;
  Values v = Lookup(ctx);
  v.operation_deadline = *deadline;
  base::Context child = base::WithCancel(ctx).ctx;
  Store(child, std::move(v));
  return child;
}

base::Context WithRequestAccessToken(const base::Context& ctx, std::string_view token) {
  Values v = Lookup(ctx);
  v.token = Trim(token);
  base::Context child = base::WithCancel(ctx).ctx;
  Store(child, std::move(v));
  return child;
}

std::pair<std::string, bool> requestAccessTokenFromContext(const base::Context& ctx) {
  Values v = Lookup(ctx);
  if (!v.token) return {"", false};
  return {*v.token, true};
}

std::optional<base::Context::TimePoint> resolveOperationDeadline(const base::Context& ctx) {
  return Lookup(ctx).operation_deadline;
}

base::CancelableContext WithCancel(const base::Context& parent) {
  return Carry(parent, base::WithCancel(parent));
}
base::CancelableContext WithDeadline(const base::Context& parent, base::Context::TimePoint t) {
  return Carry(parent, base::WithDeadline(parent, t));
}
base::CancelableContext WithTimeout(const base::Context& parent, std::chrono::nanoseconds d) {
  return Carry(parent, base::WithTimeout(parent, d));
}

}  // namespace ombrel::gateway
