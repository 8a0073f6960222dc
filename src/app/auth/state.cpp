// The account service's record, its start-up, the auth-state listeners and the transition
// helpers every sign-in, sign-out and restore shares.
#include <map>
#include <utility>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/http/http_client.h"

namespace ombrel::app {
namespace {


constexpr std::chrono::seconds kDefaultRestoreDeadline{15};

}  // namespace

// The listeners live apart from the service so that an unsubscribe kept past the service's
// life stays harmless. Its lock is a leaf: taken under mu_, never the other way round.
struct AuthListenerRegistry {
  std::mutex mu;
  std::map<uint64_t, authStateListener> listeners;
};

AuthService::AuthService(AuthServiceOptions o)
    : env_(o.env ? std::move(o.env) : platform::EnvLookup(platform::ProcessEnv)),
      build_(std::move(o.build)),
      config_dir_override_(std::move(o.config_dir)),
      http_(o.http ? std::move(o.http) : std::make_shared<base::HttpClient>()),
      clock_(o.clock ? *o.clock : base::SystemClock()),
      events_(std::move(o.events)),
      protector_(o.protector ? std::move(o.protector) : platform::UserDataProtector()),
      statistics_(o.statistics),
      request_timeout_(o.request_timeout),
      restore_deadline_(o.restore_deadline > std::chrono::nanoseconds::zero()
                            ? o.restore_deadline
                            : std::chrono::nanoseconds(kDefaultRestoreDeadline)),
      browser_(o.browser ? std::move(o.browser) : platform::XdgBrowserOpener()),
      dialog_(std::move(o.dialog)),
      oauth_callback_port_(o.oauth_callback_port),
      sign_in_complete_url_(std::move(o.sign_in_complete_url)),
      steam_community_host_(std::move(o.steam_community_host)),
      random_(o.random),
      lifetime_(base::WithCancel(base::Context::Background())),
      window_shell_ready_(base::WithCancel(base::Context::Background())),
      initial_restore_done_(base::WithCancel(base::Context::Background())),
      registry_(std::make_shared<AuthListenerRegistry>()) {
  base_url_ = o.base_url ? normalizeAPIBaseURL(*o.base_url) : runtimeAPIBaseURL(env_, build_);
  analytics_authority_.store(std::make_shared<const productAnalyticsAuthAuthority>(
      productAnalyticsAuthAuthority{false, false, "pending", 0}));
}

AuthService::~AuthService() {
  lifetime_.cancel();
  (void)stopOAuthCallbackServer();
  {
    std::unique_lock lk(mu_);
    stopRefreshLoopLocked();
    pending_browser_handoff_timer_.Stop();
  }
  tasks_.JoinAll();
}

std::unique_ptr<AuthService> NewAuthService(AuthServiceOptions options) {
  return std::make_unique<AuthService>(std::move(options));
}

// ---- Start-up and the window shell ----

void AuthService::SetGatewayURLHint(const std::string& url) {
  {
    std::unique_lock lk(mu_);
    gateway_url_hint_ = base::TrimmedUnicode(url);
  }
  applyGatewayURLHint();
  checkOfflineExpiry();
}

void AuthService::startup(const base::Context& ctx) {
  if (!setWindowShellContext(ctx)) {
    std::unique_lock lk(mu_);
    shell_ctx_.reset();
  }
  applyGatewayURLHint();
  {
    std::unique_lock lk(mu_);
    config_dir_ = config_dir_override_ ? *config_dir_override_ : platform::ConfigDir(env_);
    started_ = true;
  }
  startInitialSessionRestore(currentSessionOrigin(), restore_deadline_);
}

bool AuthService::setWindowShellContext(const base::Context& ctx) {
  if (!ctx.state()) return false;  // the background context: no shell behind it
  {
    std::unique_lock lk(mu_);
    shell_ctx_ = ctx;
  }
  window_shell_ready_.cancel();
  return true;
}

base::Result<base::Context> AuthService::waitForWindowShellContext(const base::Context& caller) {
  if (!WaitForSignal(window_shell_ready_.ctx, caller)) {
    return base::Fail(base::Wrap(caller.Err(), "wait for the window shell's runtime context"));
  }
  std::shared_lock lk(mu_);
  if (shell_ctx_ && shell_ctx_->state()) return *shell_ctx_;
  return base::Failf("the window shell's runtime context is unavailable");
}

bool AuthService::canEmit() {
  std::shared_lock lk(mu_);
  return canEmitLocked();
}

bool AuthService::canEmitLocked() const { return events_ && shell_ctx_ && shell_ctx_->state(); }

void AuthService::applyGatewayURLHint() {
  std::unique_lock lk(mu_);
  if (buildEndpointsPinned(build_)) {
    base_url_ = defaultAPIBaseURL(build_);
    return;
  }
  if (auto gw = env_("OMBREL_GATEWAY_URL"); gw && !auth_text::Blank(*gw)) {
    if (auto api = inferLocalAPIURLFromGateway(*gw)) base_url_ = *api;
  }
}

std::string AuthService::apiBaseURL() {
  std::shared_lock lk(mu_);
  return normalizeAPIBaseURL(base_url_);
}

void AuthService::RecordAuthScreenViewed() {
  if (statistics_) statistics_->RecordMilestone("auth_screen_viewed", {{"result", "success"}});
}

void AuthService::RecordGuestCreateAccountClicked() {
  if (statistics_) {
    statistics_->RecordMilestone("guest_create_account_clicked", {{"result", "success"}});
  }
}

// ---- State and listeners ----

AuthState AuthService::GetAuthState() {
  checkOfflineExpiry();
  return authStateSnapshot();
}

AuthState AuthService::authStateSnapshot() {
  std::shared_lock lk(mu_);
  return state_;
}

Unsubscribe AuthService::AddAuthStateListener(authStateListener listener) {
  return addAuthStateListener(std::move(listener));
}

Unsubscribe AuthService::addAuthStateListener(authStateListener listener) {
  if (!listener) return [] {};
  std::unique_lock lk(mu_);
  return registerListenerLocked(std::move(listener));
}

std::pair<Unsubscribe, AuthState> AuthService::addAuthStateListenerWithSnapshot(
    authStateListener listener) {
  checkOfflineExpiry();
  if (!listener) return {[] {}, authStateSnapshot()};
  std::unique_lock lk(mu_);
  Unsubscribe unsubscribe = registerListenerLocked(std::move(listener));
  return {std::move(unsubscribe), state_};
}

Unsubscribe AuthService::registerListenerLocked(authStateListener listener) {
  const uint64_t id = ++next_listener_;
  {
    std::lock_guard rl(registry_->mu);
    registry_->listeners.emplace(id, std::move(listener));
  }
  std::weak_ptr<AuthListenerRegistry> weak = registry_;
  return [weak, id] {
    if (auto r = weak.lock()) {
      std::lock_guard rl(r->mu);
      r->listeners.erase(id);
    }
  };
}

bool AuthService::emitAuthState() {
  AuthState previous, next;
  std::vector<authStateListener> listeners;
  bool emit_ui = false;
  {
    std::unique_lock lk(mu_);
    next = state_;
    publishProductAnalyticsAuthorityLocked();
    if (next == last_notified_) return false;
    previous = last_notified_;
    {
      std::lock_guard rl(registry_->mu);
      for (const auto& [id, l] : registry_->listeners) listeners.push_back(l);
    }
    last_notified_ = next;
    emit_ui = canEmitLocked();
  }
  for (const authStateListener& l : listeners) l(previous, next);
  if (emit_ui) events_->Emit("ombrel:auth-state", AuthStateJson(next));
  return true;
}

bool AuthService::sessionOriginMatches(const authSessionOrigin& origin) {
  std::shared_lock lk(mu_);
  return sessionOriginMatchesLocked(origin);
}

bool AuthService::sessionOriginMatchesLocked(const authSessionOrigin& origin) const {
  return base::TrimmedUnicode(origin.token) == base::TrimmedUnicode(access_token_) && origin.generation == session_generation_;
}

authSessionOrigin AuthService::currentSessionOrigin() {
  std::shared_lock lk(mu_);
  return {base::TrimmedUnicode(access_token_), session_generation_, false};
}

std::shared_ptr<const productAnalyticsAuthAuthority> AuthService::productAnalyticsAuthority()
    const {
  return analytics_authority_.load();
}

void AuthService::publishProductAnalyticsAuthorityLocked() {
  productAnalyticsAuthAuthority next;
  const std::string& status = state_.Status;
  next.ready = status == kAuthStatusAuthenticated || status == kAuthStatusGuest ||
               status == kAuthStatusUnauthenticated;
  const bool unchecked = status == kAuthStatusUnauthenticated && unchecked_generation_ == session_generation_;
  if (!next.ready || offline_mode_ || unchecked) {
    next.owner = "pending";
  } else if (status == kAuthStatusAuthenticated) {
    next.owner = !base::TrimmedUnicode(access_token_).empty() && !state_.UserID.empty() ? state_.UserID : "pending";
  } else {
    next.owner = "guest";
  }
  next.offline = offline_mode_;
  next.generation = session_generation_;
  auto current = analytics_authority_.load();
  if (current && *current == next) return;
  analytics_authority_.store(std::make_shared<const productAnalyticsAuthAuthority>(next));
}

void AuthService::refreshProductAnalyticsAuthority() {
  std::unique_lock lk(mu_);
  publishProductAnalyticsAuthorityLocked();
}

// ---- Transition helpers ----

AuthService::TransitionLock AuthService::lockAuthorityTransition() {
  return TransitionLock(authority_transition_mu_, session_mu_);
}

void AuthService::endSessionLocked(std::string_view status) {
  access_token_.clear();
  api_jwt_.clear();
  refresh_token_str_.clear();
  offline_mode_ = false;
  offline_expires_.reset();
  state_ = AuthState{std::string(status), "", "", ""};
  ++session_generation_;
  ++authority_session_generation_;
  stopRefreshLoopLocked();
  publishProductAnalyticsAuthorityLocked();
}

void AuthService::emitEvent(std::string_view name, std::string_view payload_json) {
  bool ok;
  {
    std::shared_lock lk(mu_);
    ok = canEmitLocked();
  }
  if (ok) events_->Emit(name, payload_json);
}

void AuthService::emitSessionExpiredNotice() {
  emitEvent("ombrel:notification",
            R"({"type":"warning","message":"Session expired. Please sign in again."})");
}

std::filesystem::path AuthService::configDirSnapshot() const {
  std::shared_lock lk(mu_);
  return config_dir_;
}

AuthService::ServiceContext::ServiceContext(const base::Context& parent,
                                            const base::Context& lifetime,
                                            std::optional<std::chrono::nanoseconds> timeout)
    : child_(timeout ? base::WithTimeout(parent, *timeout) : base::WithCancel(parent)),
      lifetime_(lifetime) {
  on_done_ = lifetime_.OnDone(child_.cancel);
}

AuthService::ServiceContext::~ServiceContext() {
  lifetime_.RemoveOnDone(on_done_);
  child_.cancel();
}

std::unique_ptr<AuthService::ServiceContext> AuthService::serviceContext(
    std::optional<std::chrono::nanoseconds> timeout) {
  base::Context parent = base::Context::Background();
  {
    std::shared_lock lk(mu_);
    if (shell_ctx_ && shell_ctx_->state()) parent = *shell_ctx_;
  }
  return std::make_unique<ServiceContext>(parent, lifetime_.ctx, timeout);
}

}  // namespace ombrel::app
