// Browser sign-in flows: starting, linking, cancelling, the flow table and its one current
// flow, the account-link requests and the bookkeeping after a successful sign-in.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::seconds kLinkStartTimeout{30};

bool IsSignInProvider(std::string_view p) {
  return p == "google" || p == "microsoft" || p == "discord" || p == "steam";
}

std::string ProviderPayload(std::string_view provider) {
  base::JsonWriter w;
  w.BeginObject().StringField("provider", provider).EndObject();
  return w.Finish().value_or("{}");
}

std::string SingleStringBody(std::string_view key, std::string_view value) {
  base::JsonWriter w;
  w.BeginObject().StringField(key, value).EndObject();
  return w.Finish().value_or("{}");
}

}  // namespace

std::string AuthService::oauthCallbackURL() const {
  return fmt::format("http://127.0.0.1:{}{}", oauth_callback_port_, kOAuthCallbackPath);
}

base::Error AuthService::openInBrowser(const base::Context& ctx, const std::string& url) {
  base::Error err = browser_->OpenURL(ctx, url);
  if (err) {
    // Nothing can come back without the browser: end the flow now instead of holding the
    // callback server (and every later start) for five minutes.
    invalidateOAuthFlow();
    (void)stopOAuthCallbackServer();
  }
  return err;
}

base::Error AuthService::StartOAuth(const std::string& provider) {
  if (!IsSignInProvider(provider)) return base::Error::Format("unsupported provider: {}", provider);
  if (statistics_) statistics_->SelectAuthMethod(provider);
  auto state = newOAuthState(random());
  if (!state) return base::Wrap(state.error(), "generate state");
  const std::string url = buildOAuthDesktopStartURL(apiBaseURL(), provider, *state);
  if (auto err = startCallbackServer()) return base::Wrap(err, "start callback server");
  OAuthFlowInfo flow;
  flow.Provider = provider;
  flow.Expires = clock_.WallNow() + kOAuthFlowLifetime;
  storeOAuthFlow(*state, std::move(flow));
  if (canEmit()) {
    emitEvent("ombrel:oauth-started", ProviderPayload(provider));
    auto sc = serviceContext();
    return openInBrowser(sc->ctx(), url);
  }
  return {};
}

base::Error AuthService::StartOAuthLink(const std::string& provider) {
  if (provider != "steam") return base::Error::Format("unsupported provider: {}", provider);
  const authSessionOrigin origin = currentSessionOrigin();
  if (origin.token.empty()) return base::Error::New("not authenticated");
  auto state = newOAuthState(random());
  if (!state) return base::Wrap(state.error(), "generate state");
  std::string url;
  {
    auto sc = serviceContext(std::chrono::nanoseconds(kLinkStartTimeout));
    auto got = requestOAuthLinkAuthorizationURL(sc->ctx(), provider, *state, origin.token);
    if (!got) return base::Wrap(got.error(), "request account-link url");
    url = std::move(*got);
  }
  if (auto err = startCallbackServer()) return base::Wrap(err, "start callback server");
  OAuthFlowInfo flow;
  flow.Provider = "steam";
  flow.Expires = clock_.WallNow() + kOAuthFlowLifetime;
  flow.link = true;
  if (auto err = storeOAuthFlowForOrigin(*state, origin, std::move(flow))) {
    (void)stopOAuthCallbackServer();
    return err;
  }
  if (canEmit()) {
    emitEvent("ombrel:oauth-started", ProviderPayload("steam"));
    auto sc = serviceContext();
    return openInBrowser(sc->ctx(), url);
  }
  return {};
}

base::Result<std::string> AuthService::requestOAuthLinkAuthorizationURL(
    const base::Context& ctx, const std::string& provider, const std::string& state,
    const std::string& token) {
  const std::string path = "/v1/account/links/" + base::PathEscape(provider) + "/start";
  std::string body =
      TRY(apiRequestWithContext(ctx, "POST", path, SingleStringBody("state", state), token));
  auto doc = base::ParseJson(body);
  std::string raw;
  if (!doc.is_object()) {
    return base::Fail(base::Wrap(base::Error::New("not a JSON object"),
                                 "parse account-link authorization response"));
  }
  if (auto it = doc.find("url"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) {
      return base::Fail(base::Wrap(base::Error::New("url is not a string"),
                                   "parse account-link authorization response"));
    }
    raw = it->get<std::string>();
  }
  auto url = base::ParseURL(base::TrimmedUnicode(raw));
  if (!url || url->scheme != "https" || url->host != steam_community_host_ ||
      url->path != "/openid/login") {
    return base::Failf("account-link authorization response contained an invalid URL");
  }
  return url->String();
}

base::Error AuthService::confirmOAuthLink(const base::Context& ctx, const std::string& ticket,
                                          const OAuthFlowInfo& flow) {
  std::string token;
  {
    std::shared_lock lk(mu_);
    if (!oauthFlowMatchesLocked(flow)) return errOAuthFlowSuperseded();
    token = base::TrimmedUnicode(access_token_);
  }
  if (token.empty()) return errOAuthFlowSuperseded();
  const std::string path = "/v1/account/links/" + base::PathEscape(flow.Provider) + "/confirm";
  auto reply = apiRequestWithContext(ctx, "POST", path, SingleStringBody("ticket", ticket), token);
  if (!reply) return reply.error();
  std::shared_lock lk(mu_);
  return oauthFlowMatchesLocked(flow) ? base::Error() : errOAuthFlowSuperseded();
}

base::Error AuthService::CancelOAuth() {
  invalidateOAuthFlow();
  base::Error stopped = stopOAuthCallbackServer();
  emitEvent("ombrel:oauth-cancelled", "{}");
  return base::Wrap(stopped, "stop oauth callback server");
}

void AuthService::storeOAuthFlow(const std::string& state, OAuthFlowInfo flow) {
  (void)storeOAuthFlowForOrigin(state, std::nullopt, std::move(flow));
}

base::Error AuthService::storeOAuthFlowForOrigin(const std::string& state,
                                                 const std::optional<authSessionOrigin>& expected,
                                                 OAuthFlowInfo flow) {
  std::optional<pendingBrowserHandoff> taken;
  {
    std::unique_lock lk(mu_);
    if (expected && !sessionOriginMatchesLocked(*expected)) return errOAuthFlowSuperseded();
    ++oauth_flow_epoch_;
    if (oauth_flow_epoch_ == 0) ++oauth_flow_epoch_;
    flow.state = state;
    flow.epoch = oauth_flow_epoch_;
    flow.origin = {base::TrimmedUnicode(access_token_), session_generation_, false};
    current_oauth_ = {state, flow.epoch};
    taken = clearPendingBrowserHandoffLocked();
    if (!oauth_flows_) oauth_flows_ = std::make_shared<OAuthFlowState>();
    oauth_flows_->StoreFlow(state, std::move(flow));
  }
  discardPendingBrowserHandoff(taken);
  return {};
}

bool AuthService::oauthFlowMatchesLocked(const OAuthFlowInfo& flow) const {
  return flow.epoch != 0 && flow.epoch == current_oauth_.epoch &&
         flow.state == current_oauth_.state && sessionOriginMatchesLocked(flow.origin);
}

void AuthService::finishOAuthFlow(const OAuthFlowInfo& flow) {
  std::unique_lock lk(mu_);
  if (current_oauth_.epoch == flow.epoch && current_oauth_.state == flow.state) {
    current_oauth_ = {};
  }
}

void AuthService::invalidateOAuthFlow() {
  std::optional<pendingBrowserHandoff> taken;
  {
    std::unique_lock lk(mu_);
    ++oauth_flow_epoch_;
    if (oauth_flow_epoch_ == 0) ++oauth_flow_epoch_;
    current_oauth_ = {};
    taken = clearPendingBrowserHandoffLocked();
    if (oauth_flows_) oauth_flows_->Clear();
  }
  discardPendingBrowserHandoff(taken);
}

void AuthService::setOAuthCallbackActivator(std::function<void()> activate) {
  std::lock_guard lk(oauth_callback_mu_);
  oauth_callback_activate_ = std::move(activate);
}

void AuthService::activateOAuthCallbackWindow() {
  std::function<void()> activate;
  {
    std::lock_guard lk(oauth_callback_mu_);
    activate = oauth_callback_activate_;
  }
  if (activate) activate();
}

void AuthService::completeOAuthSuccess(const authSessionOrigin& committed,
                                       const OAuthFlowInfo& flow) {
  if (sessionOriginMatches(committed)) emitEvent("ombrel:oauth-success", ProviderPayload(flow.Provider));
  if (!statistics_) return;
  if (flow.browserHandoff) {
    statistics_->RecordMilestone("auth_succeeded", {{"result", "success"}});
  } else {
    statistics_->RecordMilestone("oauth_completed",
                                 {{"auth_method", flow.Provider}, {"result", "success"}});
  }
  if (committed.accountCreated) {
    statistics_->RecordMilestone("account_created",
                                 {{"auth_method", flow.Provider}, {"result", "success"}});
  }
}

}  // namespace ombrel::app
