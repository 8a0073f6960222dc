// Records and helpers of the browser sign-in: the flow table and its records, the state and
// PKCE values, the program-wide guard of the loopback callback server, the callback page, the
// browser addresses, the deep links and the ticket exchange's reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/auth/records.h"
#include "base/time/clock.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::app {

inline constexpr std::string_view kBrowserHandoffProvider = "browser_handoff";
inline constexpr uint16_t kOAuthCallbackPort = 49200;
inline constexpr std::string_view kOAuthCallbackPath = "/auth/callback";
// How long a browser flow may take, from its start to its callback.
inline constexpr std::chrono::seconds kOAuthFlowLifetime{300};
// Where the browser lands once the desktop has the callback.
inline constexpr std::string_view kSignInCompleteURL = "https://ombrel.app/desktop/signed-in";
// The only host whose OpenID login page an account-link start may send the browser to.
inline constexpr std::string_view kSteamCommunityHost = "steamcommunity.com";

// One browser flow, copied by value.
struct OAuthFlowInfo {
  std::string Provider;
  std::optional<base::WallTime> Expires;  // none: the flow does not expire
  std::string state;
  uint64_t epoch = 0;  // never 0 once stored
  authSessionOrigin origin;
  bool link = false;
  bool browserHandoff = false;
  std::string codeVerifier;  // hand-off flows only
};

// The flow table: a state can be taken once.
class OAuthFlowState {
 public:
  void StoreFlow(const std::string& state, OAuthFlowInfo flow) {
    std::unique_lock lk(mu_);
    flows_[state] = std::move(flow);
  }
  // The flow of that state, removed in the same step.
  std::optional<OAuthFlowInfo> GetFlow(const std::string& state) {
    std::unique_lock lk(mu_);
    auto it = flows_.find(state);
    if (it == flows_.end()) return std::nullopt;
    OAuthFlowInfo out = std::move(it->second);
    flows_.erase(it);
    return out;
  }
  void Clear() {
    std::unique_lock lk(mu_);
    flows_.clear();
  }

 private:
  std::shared_mutex mu_;
  std::map<std::string, OAuthFlowInfo> flows_;
};

// The one flow that may still change the session; epoch 0 means none.
struct oauthFlowOwner {
  std::string state;
  uint64_t epoch = 0;
};

// The reply of both ticket exchanges.
struct desktopAuthTicketExchangeResult {
  std::string Token;
  bool Redirect = false;
  bool AccountCreated = false;
  struct UserInfo {
    std::string id, email, name;
  } User;
  std::optional<SessionData> validatedSession;  // set by the hand-off's own session check
};

// An exchanged hand-off held until First Start confirms or declines it.
struct pendingBrowserHandoff {
  desktopAuthTicketExchangeResult result;
  OAuthFlowInfo flow;
  bool SameAs(const pendingBrowserHandoff& o) const {
    return flow.epoch == o.flow.epoch && flow.state == o.flow.state;
  }
};

// The UI's view of the pending hand-off: {"pending", "email", "name"} (texts left out when
// empty).
struct BrowserHandoffAccount {
  bool Pending = false;
  std::string Email;
  std::string Name;
};
std::string BrowserHandoffAccountJson(const BrowserHandoffAccount& a);

// Fixed errors, compared by identity.
const base::Error& errOAuthFlowSuperseded();                // "oauth flow was superseded"
const base::Error& errBrowserHandoffCannotReplace();        // an account is signed in
const base::Error& errBrowserHandoffAwaitsFirstStart();     // held as the pending hand-off
const base::Error& errBrowserHandoffAccountConfirmation();  // the user declined
const base::Error& errBrowserHandoffSessionIdentity();      // the session names another user

// "v2." and the unpadded base64url of 32 random bytes (46 characters).
base::Result<std::string> newOAuthState(base::RandomSource& random = base::SystemRandom());
struct OAuthPKCE {
  std::string verifier;   // unpadded base64url of 32 random bytes
  std::string challenge;  // unpadded base64url of the verifier's SHA-256 (S256)
};
base::Result<OAuthPKCE> newOAuthPKCE(base::RandomSource& random = base::SystemRandom());

// The sign-in start page opened in the browser: base + "/v1/auth/desktop/start/" + provider,
// query "state" (other query members kept, keys sorted).
std::string buildOAuthDesktopStartURL(std::string_view base_url, std::string_view provider,
                                      std::string_view state);
// The hand-off's browser authorization page, with the S256 challenge.
std::string buildBrowserHandoffAuthorizationURL(std::string_view base_url, std::string_view state,
                                                std::string_view challenge,
                                                std::string_view source);

// "ombrel://auth/callback?..." as the loopback callback URL on that port (the link's query
// unchanged); none for any other text.
std::optional<std::string> oauthLoopbackURLFromDeepLink(std::string_view arg,
                                                        uint16_t port = kOAuthCallbackPort);
// "ombrel://auth/handoff?source=copy|email|website": the source; none for any other text.
std::optional<std::string> browserHandoffSourceFromDeepLink(std::string_view arg);

std::string browserHandoffAccountLabel(const desktopAuthTicketExchangeResult& r);
bool browserHandoffDialogChoiceAccepted(std::string_view answer);

// The server's refusal of an exchange: its "error", else its "message", else
// "request failed with status N".
base::Error parseOAuthErrorResponse(int status, std::string_view body);

// The page shown in the browser after a callback.
std::string oauthCallbackPage(int status, std::string_view title, std::string_view message);

// The program-wide guard: at most one callback server at a time.
class oauthCallbackFlowGuard {
 public:
  using Token = uint64_t;
  static oauthCallbackFlowGuard& Instance();
  // "oauth flow already in progress" while a token is active.
  base::Result<Token> acquire();
  void release(Token token);
  // For tests of the wrap-around: the next token follows this one.
  void setLastIssuedForTest(Token last);

 private:
  std::mutex mu_;
  Token last_ = 0;
  Token active_ = 0;
};

}  // namespace ombrel::app
