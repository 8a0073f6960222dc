// Account deep links and the browser hand-off: a callback link replayed to the loopback
// server, and a hand-off link that signs in with the account the website is signed in with,
// after the user confirms it (in a dialog, or through First Start while that is still to do).
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::seconds kHandoffStartTimeout{30};
// The ticket request's 30 s and the server's 5 s graceful shutdown.
constexpr std::chrono::seconds kForwardTimeout{35};

constexpr std::string_view kForwardFailed =
    "Ombrel could not receive the browser sign-in result. Start sign-in again.";
constexpr std::string_view kAlreadySignedIn =
    "Ombrel is already signed in. Sign out first if you want to use the account from your "
    "browser.";
constexpr std::string_view kHandoffStartFailed =
    "Ombrel could not complete the browser sign-in. Return to the download page and select "
    "Open Ombrel again.";

std::string MessagePayload(std::string_view message) {
  base::JsonWriter w;
  w.BeginObject().StringField("message", message).EndObject();
  return w.Finish().value_or("{}");
}

// One hand-off start at a time in the whole program.
std::mutex& HandoffStartMutex() {
  static std::mutex mu;
  return mu;
}

std::string browserHandoffResultToken(const desktopAuthTicketExchangeResult& r) {
  if (r.validatedSession && !auth_text::Blank(r.validatedSession->AccessToken)) {
    return r.validatedSession->AccessToken;
  }
  return r.Token;
}

}  // namespace

bool AuthService::handleOAuthDeepLinkArgs(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (auto url = oauthLoopbackURLFromDeepLink(arg, oauth_callback_port_)) {
      tasks_.Spawn([this, u = *url] { forwardOAuthDeepLink(u); });
      return true;
    }
    if (auto source = browserHandoffSourceFromDeepLink(arg)) {
      tasks_.Spawn([this, s = *source] { startBrowserHandoff(s); });
      return true;
    }
  }
  return false;
}

void AuthService::forwardOAuthDeepLink(const std::string& url) {
  base::HttpRequest req;
  req.url = url;
  req.follow_redirects = false;  // the first reply is the result
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kForwardTimeout);
  req.max_body_bytes = kAuthReplyLimit;
  auto sc = serviceContext();
  static const std::shared_ptr<base::HttpDoer> client = std::make_shared<base::HttpClient>();
  auto resp = client->Do(sc->ctx(), req);
  if (resp) return;  // any answer counts as delivered
  // The link's query holds the authorisation code and state: the log gets the link without it.
  std::string reason = resp.error().Message();
  const std::string shown = url.substr(0, url.find_first_of("?#"));
  for (size_t at = reason.find(url); at != std::string::npos; at = reason.find(url, at + shown.size())) {
    reason.replace(at, url.size(), shown);
  }
  base::Logf("[Auth] callback link not delivered: {}", reason);
  emitEvent("ombrel:oauth-error", MessagePayload(kForwardFailed));
  (void)stopOAuthCallbackServer();
}

void AuthService::setBrowserHandoffFirstStartProvider(std::function<bool()> provider) {
  std::unique_lock lk(mu_);
  browser_handoff_first_start_ = std::move(provider);
}

base::Error AuthService::initialSessionRestoreWait(const base::Context& ctx) {
  {
    std::shared_lock lk(mu_);
    if (state_.Status == kAuthStatusAuthenticated) return {};
  }
  if (!WaitForSignal(initial_restore_done_.ctx, ctx)) {
    return base::Wrap(ctx.Err(), "wait for initial session restore");
  }
  return {};
}

void AuthService::startBrowserHandoff(const std::string& source) {
  if (auto err = startBrowserHandoffSteps(source)) reportBrowserHandoffStartError(err);
}

base::Error AuthService::startBrowserHandoffSteps(const std::string& source) {
  base::CancelableContext limit =
      base::WithTimeout(base::Context::Background(), kHandoffStartTimeout);
  base::ScopedCancel release(limit.cancel);
  // The service's end also ends the waits.
  uint64_t on_end = lifetime_.ctx.OnDone(limit.cancel);
  struct Unhook {
    const base::Context& c;
    uint64_t id;
    ~Unhook() { c.RemoveOnDone(id); }
  } unhook{lifetime_.ctx, on_end};

  base::Context shell = TRY(waitForWindowShellContext(limit.ctx));
  TRY(initialSessionRestoreWait(limit.ctx));
  std::lock_guard start_lock(HandoffStartMutex());
  authSessionOrigin origin;
  {
    std::shared_lock lk(mu_);
    if (state_.Status == kAuthStatusAuthenticated) return errBrowserHandoffCannotReplace();
    origin = {base::TrimmedUnicode(access_token_), session_generation_, false};
  }
  invalidateOAuthFlow();
  (void)stopOAuthCallbackServer();
  std::string state = TRY(newOAuthState(random()));
  OAuthPKCE pkce = TRY(newOAuthPKCE(random()));
  const std::string url =
      buildBrowserHandoffAuthorizationURL(apiBaseURL(), state, pkce.challenge, source);
  TRY(startCallbackServer());
  OAuthFlowInfo flow;
  flow.Provider = std::string(kBrowserHandoffProvider);
  flow.Expires = clock_.WallNow() + kOAuthFlowLifetime;
  flow.browserHandoff = true;
  flow.codeVerifier = pkce.verifier;
  if (auto err = storeOAuthFlowForOrigin(state, origin, std::move(flow))) {
    (void)stopOAuthCallbackServer();
    return err;
  }
  base::JsonWriter w;
  w.BeginObject().StringField("provider", kBrowserHandoffProvider).EndObject();
  emitEvent("ombrel:oauth-started", w.Finish().value_or("{}"));
  return openInBrowser(shell, url);
}

void AuthService::reportBrowserHandoffStartError(const base::Error& err) {
  base::Logf("[Auth] browser handoff did not start: {}", err.Message());
  const bool signed_in =
      base::Is(err, errBrowserHandoffCannotReplace()) || base::Is(err, errOAuthFlowSuperseded());
  emitEvent("ombrel:oauth-error", MessagePayload(signed_in ? kAlreadySignedIn : kHandoffStartFailed));
}

base::Result<authSessionOrigin> AuthService::exchangeBrowserHandoffTicket(
    const base::Context& ctx, const std::string& ticket, const OAuthFlowInfo& flow) {
  TRY(initialSessionRestoreWait(ctx));
  {
    std::shared_lock lk(mu_);
    if (state_.Status == kAuthStatusAuthenticated) {
      return base::Fail(errBrowserHandoffCannotReplace());
    }
  }
  desktopAuthTicketExchangeResult r = TRY(requestDesktopAuthTicketExchange(
      ctx, "/v1/auth/browser/exchange", ticket, flow.state, flow.codeVerifier));
  if (shouldDeferBrowserHandoffToFirstStart()) {
    if (storePendingBrowserHandoff({r, flow})) {
      emitPendingBrowserHandoffChanged(true);
      return base::Fail(errBrowserHandoffAwaitsFirstStart());
    }
    signOutTokenAsync(r.Token);
    return base::Fail(errOAuthFlowSuperseded());
  }
  if (!confirmBrowserHandoffAccount(r)) {
    signOutTokenAsync(r.Token);
    return base::Fail(errBrowserHandoffAccountConfirmation());
  }
  auto validated = validateBrowserHandoffResult(r);
  if (!validated) {
    signOutTokenAsync(r.Token);
    return base::Fail(validated.error());
  }
  auto committed = commitDesktopAuthTicketExchange(
      [this, flow] {
        return flow.browserHandoff && oauthFlowMatchesLocked(flow) &&
               state_.Status != kAuthStatusAuthenticated;
      },
      nullptr, *validated);
  if (!committed) signOutTokenAsync(browserHandoffResultToken(*validated));
  return committed;
}

bool AuthService::shouldDeferBrowserHandoffToFirstStart() {
  std::function<bool()> provider;
  {
    std::shared_lock lk(mu_);
    provider = browser_handoff_first_start_;
  }
  return provider && provider();
}

bool AuthService::confirmBrowserHandoffAccount(const desktopAuthTicketExchangeResult& r) {
  if (!canEmit() || !dialog_) return false;
  platform::MessageDialogOptions o;
  o.type = "question";
  o.title = "Confirm browser sign-in";
  o.message = fmt::format(
      "The browser selected {}. Sign in to Ombrel with this account? Only continue if you "
      "chose it in your browser.",
      browserHandoffAccountLabel(r));
  o.buttons = {"Cancel", "Sign in"};
  // The dialog's own buttons: answering with the keyboard or closing it means "Cancel".
  o.default_button = "Cancel";
  o.cancel_button = "Cancel";
  auto sc = serviceContext();
  auto answer = dialog_->Show(sc->ctx(), o);
  return answer && browserHandoffDialogChoiceAccepted(*answer);
}

base::Result<desktopAuthTicketExchangeResult> AuthService::validateBrowserHandoffResult(
    desktopAuthTicketExchangeResult r) {
  auto checked = refreshTokenInternal(r.Token);
  if (!checked) return base::Fail(base::Wrap(checked.error(), "validate browser handoff session"));
  SessionData s = std::move(*checked);
  if (base::TrimmedUnicode(s.UserID) != base::TrimmedUnicode(r.User.id)) {
    signOutTokenAsync(s.AccessToken);
    return base::Fail(errBrowserHandoffSessionIdentity());
  }
  s.UserID = base::TrimmedUnicode(r.User.id);
  s.Email = auth_text::FirstNonBlank(s.Email, r.User.email);
  s.Name = auth_text::FirstNonBlank(s.Name, r.User.name, s.Email);
  r.validatedSession = std::move(s);
  return r;
}

// ---- The pending hand-off ----

bool AuthService::flowExpiredLocked(const OAuthFlowInfo& flow) const {
  return flow.Expires && !(clock_.WallNow() < *flow.Expires);
}

bool AuthService::storePendingBrowserHandoff(const pendingBrowserHandoff& h) {
  std::optional<pendingBrowserHandoff> old;
  {
    std::unique_lock lk(mu_);
    if (state_.Status == kAuthStatusAuthenticated || !oauthFlowMatchesLocked(h.flow)) return false;
    old = clearPendingBrowserHandoffLocked();
    pending_browser_handoff_ = h;
    schedulePendingBrowserHandoffExpiryLocked(h);
  }
  discardPendingBrowserHandoff(old);
  return true;
}

void AuthService::schedulePendingBrowserHandoffExpiryLocked(const pendingBrowserHandoff& h) {
  if (!h.flow.Expires) return;
  auto left = *h.flow.Expires - clock_.WallNow();
  if (left < decltype(left)::zero()) left = decltype(left)::zero();
  pending_browser_handoff_timer_ = clock_.AfterFunc(
      std::chrono::duration_cast<std::chrono::nanoseconds>(left),
      [this, epoch = h.flow.epoch, state = h.flow.state] {
        expirePendingBrowserHandoff(epoch, state);
      });
}

void AuthService::expirePendingBrowserHandoff(uint64_t epoch, const std::string& state) {
  std::optional<pendingBrowserHandoff> taken;
  {
    std::unique_lock lk(mu_);
    if (!pending_browser_handoff_ || pending_browser_handoff_->flow.epoch != epoch ||
        pending_browser_handoff_->flow.state != state ||
        !pending_browser_handoff_->flow.Expires || !flowExpiredLocked(pending_browser_handoff_->flow)) {
      return;
    }
    taken = std::move(pending_browser_handoff_);
    pending_browser_handoff_.reset();
  }
  discardPendingBrowserHandoff(taken);
}

std::optional<pendingBrowserHandoff> AuthService::clearPendingBrowserHandoffLocked() {
  pending_browser_handoff_timer_.Stop();
  pending_browser_handoff_timer_ = base::Timer();
  std::optional<pendingBrowserHandoff> out = std::move(pending_browser_handoff_);
  pending_browser_handoff_.reset();
  return out;
}

std::optional<pendingBrowserHandoff> AuthService::clearMatchingPendingBrowserHandoff(
    const pendingBrowserHandoff& h) {
  std::unique_lock lk(mu_);
  if (!pending_browser_handoff_ || !pending_browser_handoff_->SameAs(h)) return std::nullopt;
  return clearPendingBrowserHandoffLocked();
}

void AuthService::discardPendingBrowserHandoff(const std::optional<pendingBrowserHandoff>& h) {
  if (!h) return;
  emitPendingBrowserHandoffChanged(false);
  signOutTokenAsync(browserHandoffResultToken(h->result));
}

bool AuthService::pendingBrowserHandoffMatchesLocked(const pendingBrowserHandoff& h) const {
  return pending_browser_handoff_ && pending_browser_handoff_->SameAs(h) &&
         !flowExpiredLocked(pending_browser_handoff_->flow) &&
         state_.Status != kAuthStatusAuthenticated && sessionOriginMatchesLocked(h.flow.origin);
}

void AuthService::emitPendingBrowserHandoffChanged(bool pending) {
  emitEvent("ombrel:browser-handoff-pending", pending ? R"({"pending":true})" : R"({"pending":false})");
}

BrowserHandoffAccount AuthService::GetPendingBrowserHandoffAccount() {
  std::optional<pendingBrowserHandoff> expired;
  BrowserHandoffAccount out;
  {
    std::unique_lock lk(mu_);
    if (!pending_browser_handoff_) return out;
    if (flowExpiredLocked(pending_browser_handoff_->flow)) {
      expired = clearPendingBrowserHandoffLocked();
    } else {
      out.Pending = true;
      out.Email = base::TrimmedUnicode(pending_browser_handoff_->result.User.email);
      out.Name = base::TrimmedUnicode(pending_browser_handoff_->result.User.name);
    }
  }
  discardPendingBrowserHandoff(expired);
  return out;
}

base::Result<AuthState> AuthService::ConfirmPendingBrowserHandoff() {
  pendingBrowserHandoff h;
  {
    std::optional<pendingBrowserHandoff> expired;
    {
      std::unique_lock lk(mu_);
      if (!pending_browser_handoff_) {
        return base::Failf("no browser account is awaiting confirmation");
      }
      if (flowExpiredLocked(pending_browser_handoff_->flow)) {
        expired = clearPendingBrowserHandoffLocked();
      } else {
        h = *pending_browser_handoff_;
      }
    }
    if (expired) {
      discardPendingBrowserHandoff(expired);
      return base::Failf("browser account confirmation expired");
    }
  }
  auto validated = validateBrowserHandoffResult(h.result);
  if (!validated) {
    if (base::Is(validated.error(), errBrowserHandoffSessionIdentity())) {
      discardPendingBrowserHandoff(clearMatchingPendingBrowserHandoff(h));
    }
    return base::Fail(validated.error());
  }
  {
    std::unique_lock lk(mu_);
    if (!pendingBrowserHandoffMatchesLocked(h)) {
      lk.unlock();
      signOutTokenAsync(browserHandoffResultToken(*validated));
      return base::Fail(errOAuthFlowSuperseded());
    }
    pending_browser_handoff_->result = *validated;
    h.result = *validated;
  }
  bool taken = false;
  auto committed = commitDesktopAuthTicketExchange(
      [this, &h] { return pendingBrowserHandoffMatchesLocked(h); },
      [this, &taken] {
        // The session changes in this same step, so the token now belongs to it.
        pending_browser_handoff_timer_.Stop();
        pending_browser_handoff_timer_ = base::Timer();
        pending_browser_handoff_.reset();
        taken = true;
      },
      h.result);
  if (!committed) {
    if (base::Is(committed.error(), errOAuthFlowSuperseded())) {
      discardPendingBrowserHandoff(clearMatchingPendingBrowserHandoff(h));
    }
    return base::Fail(committed.error());
  }
  if (taken) emitPendingBrowserHandoffChanged(false);
  completeOAuthSuccess(*committed, h.flow);
  return GetAuthState();
}

void AuthService::DeclinePendingBrowserHandoff() {
  std::optional<pendingBrowserHandoff> taken;
  {
    std::unique_lock lk(mu_);
    taken = clearPendingBrowserHandoffLocked();
  }
  discardPendingBrowserHandoff(taken);
}

}  // namespace ombrel::app
