// The version check after a sign-in or a restore: tells the user through "ombrel:error" that
// the program must be updated before the server keeps serving it. Advisory: every failure of
// it is silent.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::seconds kVersionCheckTimeout{5};

}  // namespace

// The reply decodes when its members have their types; only upgrade_required is acted on.
bool versionReplyRequiresUpgrade(std::string_view body) {
  auto doc = base::ParseJson(body);
  if (!doc.is_object()) return false;
  for (const char* key :
       {"latest_version", "minimum_allowed_version", "current_version", "upgrade_url"}) {
    auto it = doc.find(key);
    if (it != doc.end() && !it->is_null() && !it->is_string()) return false;
  }
  auto it = doc.find("upgrade_required");
  if (it == doc.end() || it->is_null()) return false;
  return it->is_boolean() && it->get<bool>();
}

std::optional<std::string> AuthService::versionEndpointURL() {
  if (auto base_url = base::ParseURL(apiBaseURL()); base_url && !base_url->host.empty()) {
    const std::string_view segs[] = {"v1", "version"};
    base_url->path = joinURLPath(base_url->path, segs);
    return base_url->String();
  }
  std::string gateway;
  if (auto env = env_("OMBREL_GATEWAY_URL")) gateway = base::TrimmedUnicode(*env);
  if (gateway.empty()) {
    std::shared_lock lk(mu_);
    gateway = base::TrimmedUnicode(gateway_url_hint_);
  }
  auto gw = base::ParseURL(gateway);
  if (gateway.empty() || !gw || gw->host.empty()) return std::nullopt;
  const std::string path = base::ToLowerASCII(base::TrimmedUnicode(gw->path));
  if (auth_text::Contains(path, "/functions/v1") || path.ends_with("/v1")) {
    const std::string_view segs[] = {"version"};
    gw->path = joinURLPath(gw->path, segs);
  } else {
    const std::string_view segs[] = {"functions", "v1", "version"};
    gw->path = joinURLPath(gw->path, segs);
  }
  return gw->String();
}

void AuthService::checkVersionOnLoginForOrigin(const std::string& token,
                                               const std::optional<authSessionOrigin>& origin) {
  if (origin && !sessionOriginMatches(*origin)) return;
  auto url = versionEndpointURL();
  if (!url || auth_text::Blank(token)) return;
  if (checkTransportAllowed(*url)) return;  // the bearer goes with it

  base::HttpRequest req;
  req.url = *url;
  req.bearer_token = token;
  req.SetHeader("Content-Type", "application/json");
  base::SetOmbrelUserAgent(req);
  base::SetAppVersion(req);
  req.max_body_bytes = kAuthReplyLimit;
  auto sc = serviceContext(kVersionCheckTimeout);
  auto resp = http_->Do(sc->ctx(), req);
  if (!resp) return;
  if (resp->status >= 200 && resp->status <= 299) {
    if (versionReplyRequiresUpgrade(resp->body)) {
      emitUpgradeNotificationForOrigin(origin,
                                       "Please upgrade Ombrel to continue using AI features.");
    }
  } else if (resp->status == 426) {
    emitUpgradeNotificationForOrigin(origin, "Please upgrade Ombrel to continue.");
  }
}

void AuthService::emitUpgradeNotificationForOrigin(const std::optional<authSessionOrigin>& origin,
                                                   std::string_view text) {
  const std::string notice = base::TrimmedUnicode(text);
  if (notice.empty()) return;
  if (!origin) {
    emitUpgradeNotification(notice);
    return;
  }
  base::JsonWriter w;
  w.BeginObject().StringField("source", "version").StringField("message", notice).EndObject();
  auto payload = w.Finish();
  if (!payload) return;
  // Matched and sent under one hold of the lock: a notice for a session that was signed out
  // meanwhile is never shown.
  std::shared_lock lk(mu_);
  if (sessionOriginMatchesLocked(*origin) && canEmitLocked())
    events_->Emit("ombrel:error", *payload);
}

void AuthService::emitUpgradeNotification(std::string_view text) {
  const std::string notice = base::TrimmedUnicode(text);
  if (notice.empty()) return;
  base::JsonWriter w;
  w.BeginObject().StringField("source", "version").StringField("message", notice).EndObject();
  if (auto payload = w.Finish()) emitEvent("ombrel:error", *payload);
}

}  // namespace ombrel::app
