// The account service: the application's one owner of the question which account is signed
// in. It signs users in by e-mail and password, keeps the session in a protected file and
// re-validates it every 12 minutes, offers guest and offline mode, and is the token provider
// and auth-state source of every cloud client (see interfaces.h).
//
// Locks, always in this order: authority_transition_mu_ (held exclusively while the signed-in
// account changes, shared by account-scoped writes of other services), then session_mu_ (the
// persisted session and session commits), then mu_ (every other field). No lock is held across
// a network request: work snapshots a session origin, talks to the server and re-checks the
// origin under the locks before any change. Listeners and UI events run after every lock is
// released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/account.h"
#include "app/auth/api/base_url.h"
#include "app/auth/interfaces.h"
#include "app/auth/signin/oauth.h"
#include "app/auth/records.h"
#include "app/auth/statistics.h"
#include "app/auth/tasks.h"
#include "app/auth/tokens/token_rules.h"
#include "app/event_emitter.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/crypto/random.h"
#include "platform/data_protection.h"
#include "platform/folders/folders.h"
#include "platform/shell/window_shell.h"

namespace ombrel::app {

struct AuthServiceOptions {
  // The environment (API_BASE_URL, OMBREL_GATEWAY_URL, the XDG folders); null: the process's.
  platform::EnvLookup env;
  BuildEndpoints build = BuildTimeEndpoints();
  // In place of runtimeAPIBaseURL().
  std::optional<std::string> base_url;
  // In place of platform::ConfigDir(env), which startup() uses otherwise.
  std::optional<std::filesystem::path> config_dir;
  // Null: a new base::HttpClient.
  std::shared_ptr<base::HttpDoer> http;
  // Null: base::SystemClock(). Times the re-validation, the restore deadline, offline mode.
  base::Clock* clock = nullptr;
  // The window shell's event operation; without one no UI event is sent.
  std::shared_ptr<EventEmitter> events;
  // Protection of the session token at rest; null: platform::UserDataProtector().
  std::shared_ptr<platform::DataProtector> protector;
  AuthStatistics* statistics = nullptr;
  // The overall limit of one account request.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(30);
  // The start-up restore's deadline; zero or less means 15 s.
  std::chrono::nanoseconds restore_deadline = std::chrono::seconds(15);
  // The window shell's open-URL operation; null: xdg-open.
  std::shared_ptr<platform::BrowserOpener> browser;
  // The window shell's message dialog; null: none, so a browser hand-off is never confirmed.
  std::shared_ptr<platform::MessageDialog> dialog;
  // The loopback callback server's port (on 127.0.0.1); tests running side by side pick others.
  uint16_t oauth_callback_port = kOAuthCallbackPort;
  // Where a finished browser sign-in sends the browser.
  std::string sign_in_complete_url = std::string(kSignInCompleteURL);
  // The web host of the only account-link provider's OpenID login page.
  std::string steam_community_host = std::string(kSteamCommunityHost);
  // Null: base::SystemRandom(). States and PKCE verifiers.
  base::RandomSource* random = nullptr;
};

// A reply of the account API: its body and a copy of its headers.
struct AuthAPIResponse {
  std::string body;
  std::vector<base::HttpHeader> headers;
};

// Account replies are small; anything past this is refused rather than read whole.
inline constexpr uint64_t kAuthReplyLimit = 1 << 20;
// The diagnostic-privacy paths carry pages of records.
inline constexpr uint64_t kDiagnosticReplyLimit = 4 << 20;

struct AuthListenerRegistry;

class AuthService final : public AuthStateSource,
                          public AccessTokenProvider,
                          public RequestTokenRefresher,
                          public AccountAuthority {
 public:
  explicit AuthService(AuthServiceOptions options);
  // Stops the re-validation and the restore and waits for the service's tasks (a pending
  // sign-out request at most its 5 s).
  ~AuthService() override;
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // ---- Start-up and the window shell (state.cpp) ----

  // Stores the trimmed gateway URL of the settings, then re-applies the endpoint rules.
  void SetGatewayURLHint(const std::string& url);
  // The start-up hook: stores the shell's context, fixes the configuration folder and starts
  // the session restore in the background (deadline: options.restore_deadline).
  void startup(const base::Context& ctx);
  // False, storing nothing, for the background context (it can carry no UI).
  bool setWindowShellContext(const base::Context& ctx);
  base::Result<base::Context> waitForWindowShellContext(const base::Context& caller);
  bool canEmit();
  void applyGatewayURLHint();
  // The normalised API base URL in use.
  std::string apiBaseURL();

  void RecordAuthScreenViewed();
  void RecordGuestCreateAccountClicked();

  // ---- State and listeners (state.cpp) ----

  AuthState GetAuthState() override;  // after ending an expired offline mode
  AuthState authStateSnapshot();
  Unsubscribe AddAuthStateListener(authStateListener listener) override;
  Unsubscribe addAuthStateListener(authStateListener listener);
  // The snapshot is taken in the same critical section as the registration: every later
  // change reaches the listener and none before it does.
  std::pair<Unsubscribe, AuthState> addAuthStateListenerWithSnapshot(authStateListener listener);
  // Notifies listeners and the UI when the state differs from the last one notified.
  bool emitAuthState();
  bool sessionOriginMatches(const authSessionOrigin& origin);
  authSessionOrigin currentSessionOrigin();
  // Lock-free; a different record means the account changed.
  std::shared_ptr<const productAnalyticsAuthAuthority> productAnalyticsAuthority() const;

  // ---- Persisted session and start-up restore (session/session_file.cpp, session/restore.cpp)

  // The stored session token (access, else refresh token), read under session_mu_.
  base::Result<std::string> loadPersistedSessionToken();
  // True once the start-up restore has ended; false when caller ends first.
  bool waitForInitialSessionRestore(const base::Context& caller);

  // ---- Account API requests (api/requests.cpp, api/version_check.cpp) ----

  // method and path ("/v1/..."), optional JSON body, bearer (none when empty).
  base::Result<AuthAPIResponse> apiRequestResponseWithContext(
      const base::Context& ctx, std::string_view method, std::string_view path,
      const std::optional<std::string>& payload_json, std::string_view token);
  base::Result<std::string> apiRequestWithContext(const base::Context& ctx, std::string_view method,
                                                  std::string_view path,
                                                  const std::optional<std::string>& payload_json,
                                                  std::string_view token);
  // Under the service's own context.
  base::Result<std::string> apiRequest(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& payload_json,
                                       std::string_view token);
  // The session check: GET "/v1/auth/session". Never changes the service's state.
  base::Result<SessionData> refreshTokenInternal(const std::string& token);
  std::optional<std::string> versionEndpointURL();
  void checkVersionOnLoginForOrigin(const std::string& token,
                                    const std::optional<authSessionOrigin>& origin);

  // ---- Tokens and re-validation (tokens/tokens.cpp, session/refresh_loop.cpp,
  // session/identity.cpp) ----

  std::string AccessToken() override;
  base::Result<std::string> RefreshToken() override;
  std::string APIKey() override { return ""; }
  base::Result<uint64_t> RequestTokenGeneration(const std::string& token) override;
  base::Result<std::string> RefreshTokenForRequest(const std::string& token,
                                                   uint64_t generation) override;
  std::string GetUserID() override;
  std::string SessionRevision() override;
  bool MutateForCurrentAuthority(const std::string& revision, bool session_scoped,
                                 const std::function<void()>& mutation) override;
  // The re-validation; with an origin, only while it still matches.
  base::Result<std::string> refreshTokenForOrigin(const std::optional<authSessionOrigin>& origin);
  // Completes a session's user ID, e-mail and name; fails only when the server rejected it.
  base::Result<SessionData> resolveSessionProfile(SessionData data);

  // ---- E-mail sign-in (signin/email.cpp) ----

  AuthResult LoginWithRemember(const std::string& email, const std::string& password,
                               bool remember_me);
  AuthResult Login(const std::string& email, const std::string& password);
  AuthResult RegisterWithPreferences(const std::string& email, const std::string& password,
                                     bool marketing_emails, bool update_emails);
  AuthResult Register(const std::string& email, const std::string& password);
  AuthResult VerifyEmailCode(const std::string& email, const std::string& otp);
  AuthResult ResendEmailVerificationCode(const std::string& email);
  AuthResult RequestPasswordReset(const std::string& email);
  AuthResult ResetPassword(const std::string& email, const std::string& otp,
                           const std::string& new_password);
  AuthResult SendWelcomeEmail();

  // ---- Sign-out, guest and offline mode (session/signout.cpp, session/offline.cpp) ----

  AuthResult Logout();
  AuthState ContinueAsGuest();
  AuthResult SetOfflineMode(bool enabled);
  bool IsOffline();
  // Ends offline mode once its end time has passed; other services call it before they
  // capture the signed-in account.
  void checkOfflineExpiry();

  // ---- Account details and diagnostic privacy (account.cpp) ----

  base::Result<AccountSummary> GetAccountSummary();
  AuthResult RequestAccountEmailCode(const std::string& email);
  AuthResult ConfirmAccountEmail(const std::string& email, const std::string& code);
  EmailPreferencesResult GetEmailPreferences();
  EmailPreferencesResult UpdateEmailPreferences(bool marketing_emails, bool update_emails);
  base::Result<DiagnosticPrivacyState> GetDiagnosticPrivacy();
  base::Result<DiagnosticPrivacyObjectResult> ObjectToDiagnosticReview();
  base::Result<DiagnosticPrivacyState> ResumeDiagnosticReview();
  // Every page, following the server's cursors; any failure discards what was gathered.
  base::Result<std::vector<DiagnosticRecord>> GetDiagnosticRecords();
  base::Result<DiagnosticEraseResult> EraseDiagnosticRecords();

  // ---- Browser sign-in (signin/oauth.cpp, signin/oauth_server.cpp) ----

  // "google", "microsoft", "discord" or "steam": opens the provider's pages in the browser,
  // which comes back to the loopback callback server.
  base::Error StartOAuth(const std::string& provider);
  // Links a Steam account to the signed-in account.
  base::Error StartOAuthLink(const std::string& provider);
  base::Error CancelOAuth();
  // Ends any browser sign-in flow and pending hand-off: every flow record held elsewhere stops
  // matching.
  void invalidateOAuthFlow();
  // With an expected origin, errOAuthFlowSuperseded() once the session has moved on.
  base::Error storeOAuthFlowForOrigin(const std::string& state,
                                      const std::optional<authSessionOrigin>& expected,
                                      OAuthFlowInfo flow);
  void storeOAuthFlow(const std::string& state, OAuthFlowInfo flow);
  void finishOAuthFlow(const OAuthFlowInfo& flow);
  base::Result<std::string> requestOAuthLinkAuthorizationURL(const base::Context& ctx,
                                                             const std::string& provider,
                                                             const std::string& state,
                                                             const std::string& token);
  base::Error confirmOAuthLink(const base::Context& ctx, const std::string& ticket,
                               const OAuthFlowInfo& flow);
  base::Error startCallbackServer();
  base::Error stopOAuthCallbackServer();
  // Waits until the running callback server, if any, has ended: its flow's outcome is then
  // known. False when caller ended first.
  bool waitForOAuthCallbackServer(const base::Context& caller);
  void setOAuthCallbackActivator(std::function<void()> activate);
  void completeOAuthSuccess(const authSessionOrigin& committed, const OAuthFlowInfo& flow);
  // The loopback address of the callback server: "http://127.0.0.1:PORT/auth/callback".
  std::string oauthCallbackURL() const;

  // ---- Ticket exchange and session commit (signin/ticket_exchange.cpp) ----

  base::Result<desktopAuthTicketExchangeResult> requestDesktopAuthTicketExchange(
      const base::Context& ctx, std::string_view path, const std::string& ticket,
      const std::string& state, const std::string& code_verifier);
  base::Result<authSessionOrigin> exchangeOAuthTicket(const base::Context& ctx,
                                                      const std::string& ticket,
                                                      const OAuthFlowInfo& flow);
  // still_current runs with mu_ held (shared, then exclusively at the state change); on_commit
  // runs inside that exclusive section. A commit that turns out stale after writing puts both
  // session files back as they were.
  base::Result<authSessionOrigin> commitDesktopAuthTicketExchange(
      const std::function<bool()>& still_current, const std::function<void()>& on_commit,
      const desktopAuthTicketExchangeResult& result);

  // ---- Deep links and browser hand-off (signin/handoff.cpp) ----

  // Acts on the first argument that is an account deep link (in a task of its own); true when
  // one was found. Called with the program's arguments and with a second launch's.
  bool handleOAuthDeepLinkArgs(const std::vector<std::string>& args);
  void setBrowserHandoffFirstStartProvider(std::function<bool()> provider);
  BrowserHandoffAccount GetPendingBrowserHandoffAccount();
  base::Result<AuthState> ConfirmPendingBrowserHandoff();
  void DeclinePendingBrowserHandoff();
  base::Result<authSessionOrigin> exchangeBrowserHandoffTicket(const base::Context& ctx,
                                                               const std::string& ticket,
                                                               const OAuthFlowInfo& flow);
  base::Result<desktopAuthTicketExchangeResult> validateBrowserHandoffResult(
      desktopAuthTicketExchangeResult result);

  // ---- For account-scoped services (session_view.cpp) ----
  // The state, the trimmed bearer and both generations, read under one hold of mu_.
  struct SessionView {
    AuthState state;
    std::string accessToken;
    uint64_t sessionGeneration = 0;
    uint64_t authorityGeneration = 0;
  };
  SessionView sessionView();
  // fn runs with mu_ held for reading and the view read in that hold; it must not call back
  // into the service.
  void withSessionViewHeld(const std::function<void(const SessionView&)>& fn);
  // fn runs under a shared hold of authority_transition_mu_: no account transition begins or
  // completes meanwhile. fn must not start one.
  void withAuthorityTransitionsHeld(const std::function<void()>& fn);
  // ---- The account-bound token provider (tokens/lease_tokens.cpp) ----

  std::string accessTokenWithinAuthorityLease();
  base::Result<std::string> RefreshTokenWithinAuthorityLease();
  std::string userIDWithinAuthorityLease();

 private:
  struct OAuthCallbackReply {
    int status = 200;
    std::string title, message;
    bool redirect = false;
    bool ends_server = false;
    std::string error_event;  // the "ombrel:oauth-error" message, when one is sent
  };
  struct CallbackServer;
  // authority_transition_mu_ (optional) and session_mu_, released step by step.
  class TransitionLock {
   public:
    TransitionLock(std::shared_mutex& authority, std::mutex& session)
        : authority_(authority), session_(session) {}
    explicit TransitionLock(std::mutex& session) : session_(session) {}
    void ReleaseAuthority() {
      if (authority_.owns_lock()) authority_.unlock();
    }
    void ReleaseSession() {
      if (session_.owns_lock()) session_.unlock();
    }
    bool HoldsAuthority() const { return authority_.owns_lock(); }

   private:
    std::unique_lock<std::shared_mutex> authority_;
    std::unique_lock<std::mutex> session_;
  };

  struct RestoreCommit {
    std::string token;
    uint64_t generation = 0;
    bool committed = false;
  };

  // A child of the service's context (the shell's, else the background) that also ends when
  // the service goes away.
  class ServiceContext {
   public:
    ServiceContext(const base::Context& parent, const base::Context& lifetime,
                   std::optional<std::chrono::nanoseconds> timeout);
    ~ServiceContext();
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;
    const base::Context& ctx() const { return child_.ctx; }

   private:
    base::CancelableContext child_;
    base::Context lifetime_;
    uint64_t on_done_ = 0;
  };
  std::unique_ptr<ServiceContext> serviceContext(
      std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  // state.cpp
  TransitionLock lockAuthorityTransition();
  void publishProductAnalyticsAuthorityLocked();
  void refreshProductAnalyticsAuthority();
  bool sessionOriginMatchesLocked(const authSessionOrigin& origin) const;
  bool canEmitLocked() const;
  Unsubscribe registerListenerLocked(authStateListener listener);
  // Sends a UI event when the shell's context is usable.
  void emitEvent(std::string_view name, std::string_view payload_json);
  void emitSessionExpiredNotice();
  // Empties the tokens, ends offline mode, sets the state, bumps both generations, stops the
  // re-validation and publishes the analytics authority. mu_ held exclusively.
  void endSessionLocked(std::string_view status);
  std::filesystem::path configDirSnapshot() const;

  // session/session_file.cpp (session_mu_ held)
  base::Result<SessionData> loadPersistedSessionFile();
  base::Error writeSessionDataFile(const SessionData& data);
  base::Error persistSessionFile(const std::string& token, const std::string& user_id,
                                 const std::string& email, const std::string& name);
  base::Error clearSessionFile();

  // session/restore.cpp
  // unchecked: the stored session stays on disk without an answer about it (the product API
  // could not be reached): signed out for now, but whose the analytics are is not known.
  std::pair<bool, base::Error> transitionSessionIfCurrent(const authSessionOrigin& origin,
                                                          bool clear_file, AuthState next,
                                                          bool unchecked = false);
  base::Result<RestoreCommit> commitRestoredSession(const authSessionOrigin& origin, bool persist,
                                                    const SessionData& data);
  bool forceLogoutIfRefreshTokenExpired(const base::Error& err,
                                        std::optional<authSessionOrigin> origin);
  void startInitialSessionRestore(const authSessionOrigin& origin,
                                  std::chrono::nanoseconds deadline);
  void restoreSessionForOrigin(const authSessionOrigin& origin);
  void enforceSessionRestoreDeadline(const authSessionOrigin& origin,
                                     std::chrono::nanoseconds deadline);
  void completeInitialSessionRestore();

  // api/requests.cpp
  base::Error checkTransportAllowed(const std::string& url);
  void emitUpgradeNotificationForOrigin(const std::optional<authSessionOrigin>& origin,
                                        std::string_view text);
  void emitUpgradeNotification(std::string_view text);

  // tokens/tokens.cpp
  std::string currentBearerLocked() const;
  bool refreshSessionMatchesLocked(const std::string& token, uint64_t generation) const;
  bool refreshChangesAuthoritySessionLocked(const SessionData& data) const;
  bool canReuseCurrentSessionAfterRefreshError(const std::string& token, const base::Error& err);
  base::Result<std::string> signOutAfterRejectedRefresh(const std::string& token,
                                                        uint64_t generation,
                                                        const base::Error& err);
  base::Result<std::string> commitRefreshedSession(const std::string& token, uint64_t generation,
                                                   const SessionData& data);
  bool offlineExpiredLocked() const;
  std::string sessionRevisionLocked() const;

  // session/refresh_loop.cpp
  void startRefreshLoop();
  void startRefreshLoopLocked();
  void stopRefreshLoopLocked();
  void runRefreshLoop(base::Context stop);
  bool runBackgroundRefreshCycle(const base::Context& stop);
  bool handleBackgroundRefreshFailure(const base::Error& err, const base::Context& stop,
                                      const authSessionOrigin& origin);

  // session/identity.cpp
  base::Result<TokenMetadata> fetchSessionUser(const std::string& token);

  // signin/email.cpp
  // Stores (store_step), makes the session current, notifies, starts re-validation and runs
  // the version check. Returns the store step's message on failure.
  std::optional<std::string> commitNewSession(
      const SessionData& data, bool remember,
      const std::function<std::optional<std::string>()>& store_step);
  // Makes d the signed-in session (offline mode off, both generations bumped, the analytics
  // authority published); mu_ held exclusively. The new session's origin.
  authSessionOrigin makeSessionCurrentLocked(const SessionData& d, bool remember);
  // The shared tail of sign-in, sign-up and code verification: a reply with a token becomes
  // the session; label names the operation in user messages.
  AuthResult signInWithReply(const std::string& body, std::string_view label,
                             std::string_view missing_token_message, bool remember,
                             std::string_view persist_failure_message);

  // account.cpp
  // The session origin while signed in; none otherwise.
  std::optional<authSessionOrigin> signedInOrigin();
  base::Error diagnosticPrivacyRequest(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body,
                                       const authSessionOrigin& origin, std::string& reply);

  // signin/oauth.cpp, signin/oauth_server.cpp
  bool oauthFlowMatchesLocked(const OAuthFlowInfo& flow) const;
  void clearOAuthCallbackServer(uint64_t token);
  void activateOAuthCallbackWindow();
  // On failure also ends the flow and its callback server: nothing can come back.
  base::Error openInBrowser(const base::Context& ctx, const std::string& url);
  OAuthCallbackReply oauthCallbackReply(std::string_view method,
                                        const std::function<std::string(const char*)>& param,
                                        const base::Context& lifetime);
  base::RandomSource& random() { return random_ ? *random_ : base::SystemRandom(); }

  // signin/ticket_exchange.cpp (session_mu_ held)
  struct oauthSessionSnapshot {
    struct File {
      std::string content;
      uint32_t bits = 0;
      bool existed = false;
    } session, revoked;
    bool invalidated = false;
  };
  base::Result<oauthSessionSnapshot> captureOAuthSessionSnapshot();
  base::Error restoreOAuthSessionSnapshot(const oauthSessionSnapshot& snapshot);

  // signin/handoff.cpp
  void forwardOAuthDeepLink(const std::string& url);
  void startBrowserHandoff(const std::string& source);
  base::Error startBrowserHandoffSteps(const std::string& source);
  void reportBrowserHandoffStartError(const base::Error& err);
  base::Error initialSessionRestoreWait(const base::Context& ctx);
  bool shouldDeferBrowserHandoffToFirstStart();
  bool confirmBrowserHandoffAccount(const desktopAuthTicketExchangeResult& r);
  bool storePendingBrowserHandoff(const pendingBrowserHandoff& h);
  bool pendingBrowserHandoffMatchesLocked(const pendingBrowserHandoff& h) const;
  std::optional<pendingBrowserHandoff> clearPendingBrowserHandoffLocked();
  std::optional<pendingBrowserHandoff> clearMatchingPendingBrowserHandoff(
      const pendingBrowserHandoff& h);
  void discardPendingBrowserHandoff(const std::optional<pendingBrowserHandoff>& h);
  void schedulePendingBrowserHandoffExpiryLocked(const pendingBrowserHandoff& h);
  void expirePendingBrowserHandoff(uint64_t epoch, const std::string& state);
  void emitPendingBrowserHandoffChanged(bool pending);
  bool flowExpiredLocked(const OAuthFlowInfo& flow) const;

  // session/signout.cpp, session/offline.cpp
  void signOutTokenAsync(const std::string& token);
  void enterGuestMode();
  AuthResult enableOfflineMode();
  AuthResult disableOfflineMode();
  void deferOfflineRevocation(const base::Error& err, const authSessionOrigin& origin);
  base::WallTime offlineNow() const { return clock_.WallNow(); }

  // Fixed at construction.
  platform::EnvLookup env_;
  BuildEndpoints build_;
  std::optional<std::filesystem::path> config_dir_override_;
  std::shared_ptr<base::HttpDoer> http_;
  base::Clock& clock_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<platform::DataProtector> protector_;
  AuthStatistics* statistics_;
  std::chrono::nanoseconds request_timeout_;
  std::chrono::nanoseconds restore_deadline_;
  std::shared_ptr<platform::BrowserOpener> browser_;
  std::shared_ptr<platform::MessageDialog> dialog_;
  uint16_t oauth_callback_port_;
  std::string sign_in_complete_url_;
  std::string steam_community_host_;
  base::RandomSource* random_;
  // Ended by the destructor: every wait and request of the service's tasks derives from it.
  base::CancelableContext lifetime_;
  base::CancelableContext window_shell_ready_;
  base::CancelableContext initial_restore_done_;
  std::shared_ptr<AuthListenerRegistry> registry_;

  std::shared_mutex authority_transition_mu_;
  std::mutex session_mu_;
  mutable std::shared_mutex mu_;

  // Guarded by session_mu_: the stored session must not be used (a clear began, the marker
  // was seen, or a write is under way).
  std::atomic<bool> persisted_session_invalidated_{false};

  // Guarded by mu_.
  std::optional<base::Context> shell_ctx_;
  std::string base_url_;
  std::string gateway_url_hint_;
  std::filesystem::path config_dir_;
  bool started_ = false;
  AuthState state_{std::string(kAuthStatusLoading), "", "", ""};
  AuthState last_notified_{std::string(kAuthStatusLoading), "", "", ""};
  std::string access_token_;
  std::string api_jwt_;
  std::string refresh_token_str_;
  // The current session is to be kept on disk (remembered sign-in, restore, offline mode).
  bool remember_session_ = false;
  bool offline_mode_ = false;
  std::optional<base::WallTime> offline_expires_;
  std::optional<base::CancelableContext> refresh_stop_;
  uint64_t next_listener_ = 0;  // the registry is guarded by its own leaf lock
  uint64_t session_generation_ = 0;
  uint64_t authority_session_generation_ = 0;
  // The session generation signed out with a stored session kept unchecked; the analytics
  // owner stays "pending" for it, and any later transition moves the generation on.
  std::optional<uint64_t> unchecked_generation_;
  uint64_t oauth_flow_epoch_ = 0;
  oauthFlowOwner current_oauth_;
  std::shared_ptr<OAuthFlowState> oauth_flows_ = std::make_shared<OAuthFlowState>();
  std::optional<pendingBrowserHandoff> pending_browser_handoff_;
  base::Timer pending_browser_handoff_timer_;
  std::function<bool()> browser_handoff_first_start_;

  // Guarded by oauth_callback_mu_, never held with another lock of the service.
  std::mutex oauth_callback_mu_;
  uint64_t oauth_callback_token_ = 0;
  std::shared_ptr<CallbackServer> oauth_callback_server_;  // its shutdown and done signal
  std::function<void()> oauth_callback_activate_;

  std::atomic<std::shared_ptr<const productAnalyticsAuthAuthority>> analytics_authority_;

  // Last member: destroyed (joined) first.
  TaskGroup tasks_;
};

std::unique_ptr<AuthService> NewAuthService(AuthServiceOptions options = {});

// True when the product API's version reply asks for an upgrade: "upgrade_required" true, and
// the version members, where present, texts or null.
bool versionReplyRequiresUpgrade(std::string_view body);

}  // namespace ombrel::app
