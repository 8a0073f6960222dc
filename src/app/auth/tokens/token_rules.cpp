#include "app/auth/tokens/token_rules.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/auth/records.h"
#include "app/auth/text.h"
#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/crypto/sha256.h"

namespace ombrel::app {
namespace {

using auth_text::Contains;

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (Contains(text, p)) return true;
  }
  return false;
}

// Keyed by the token's digest: the cache need not hold bearer texts to answer for them.
struct MetadataCache {
  std::mutex mu;
  std::map<std::string, TokenMetadata> entries;
};
MetadataCache& Cache() {
  static MetadataCache c;
  return c;
}

}  // namespace

refreshErrorDetail refreshErrorDetails(const base::Error& err) {
  if (const auto* req = base::As<authRequestError>(err)) {
    return {req->status(), base::ToLowerASCII(base::TrimmedUnicode(req->code() + " " + req->message())), true};
  }
  return {0, base::ToLowerASCII(base::TrimmedUnicode(err.Message())), false};
}

bool isTransientRefreshError(const base::Error& err) {
  if (!err) return false;
  const refreshErrorDetail d = refreshErrorDetails(err);
  if (d.isRequestError) {
    return d.status >= 500 || d.status == 408 || d.status == 429 ||
           ContainsAny(d.text, {"temporary", "timeout"});
  }
  // The last two are our HTTP client's words for a time-out and an unknown host.
  return ContainsAny(d.text, {"temporary", "timeout", "context deadline exceeded",
                              "connection refused", "connection reset", "no such host",
                              "server misbehaving", "eof", "timed out", "could not resolve host"});
}

bool shouldForceLogoutOnRefreshError(const base::Error& err) {
  if (!err) return false;
  const refreshErrorDetail d = refreshErrorDetails(err);
  if (d.isRequestError) {
    if (d.status == 401 || d.status == 403) return true;
    if (d.status == 400) {
      return d.text.empty() || !ContainsAny(d.text, {"temporary", "timeout"}) ||
             indicatesInvalidRefreshToken(d.text);
    }
    return false;
  }
  return containsClientAuthStatusText(d.text) || indicatesInvalidRefreshToken(d.text);
}

bool isClientAuthFailure(const base::Error& err) {
  if (!err) return false;
  const refreshErrorDetail d = refreshErrorDetails(err);
  if (d.isRequestError) return d.status >= 400 && d.status <= 499;
  return containsClientAuthStatusText(d.text);
}

bool containsClientAuthStatusText(std::string_view text) {
  return ContainsAny(text, {"status 400", "status 401", "status 403"});
}

bool indicatesInvalidRefreshToken(std::string_view text) {
  if (text.empty()) return false;
  if (Contains(text, "invalid_grant")) return true;
  return Contains(text, "refresh token") &&
         ContainsAny(text, {"expired", "invalid", "not found", "revoked"});
}

void rememberTokenMetadata(std::string_view token, std::string user_id, std::string email,
                           std::string name) {
  const std::string t = base::TrimmedUnicode(token);
  if (t.empty()) return;
  MetadataCache& c = Cache();
  std::lock_guard lk(c.mu);
  c.entries[base::Sha256Hex(t)] = {std::move(user_id), std::move(email), std::move(name)};
}

std::optional<TokenMetadata> tokenMetadataFor(std::string_view token) {
  const std::string t = base::TrimmedUnicode(token);
  MetadataCache& c = Cache();
  std::lock_guard lk(c.mu);
  auto it = c.entries.find(base::Sha256Hex(t));
  if (it == c.entries.end()) return std::nullopt;
  return it->second;
}

std::string decodeUserIDFromJWT(std::string_view token) {
  if (auto meta = tokenMetadataFor(token); meta && !auth_text::Blank(meta->userID)) {
    return meta->userID;
  }
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return "";
  std::string_view rest = token.substr(dot + 1);
  std::string payload(rest.substr(0, rest.find('.')));
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = base::Base64UrlDecode(payload);
  if (!bytes) return "";
  auto claims = base::ParseJson(*bytes);
  if (!claims.is_object()) return "";
  auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string()) return "";
  return sub->get<std::string>();
}

}  // namespace ombrel::app
