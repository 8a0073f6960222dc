// The anonymous-statistics recorders that other services call: the sign-in method and the
// milestones that carry it, a command's natural-command milestones, and the account state at
// start-up and at onboarding's end.
#include "app/anonymousstatistics/service.h"

#include "app/auth/interfaces.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

bool PlanAuthMethod(std::string_view m) {
  static constexpr std::string_view kMethods[] = {"discord",       "google",        "microsoft",
                                                  "steam",         "email_sign_in", "email_create_account"};
  for (std::string_view k : kMethods) {
    if (m == k) return true;
  }
  return false;
}

std::string NaturalResolutionSource(std::string_view lane) {
  const std::string l = base::ToLowerASCII(base::TrimUnicodeSpace(lane));
  if (l == "manual" || l == "learned" || l == "imported") return l;
  if (l == "remote_ai" || l == "quick_react") return "ai";
  if (l == "local_cache" || l == "remote_cache") return "cached";
  return "";
}

const AnalyticsValue kSuccess = std::string("success");

}  // namespace

void AnonymousStatisticsService::SelectAuthMethod(const std::string& method) {
  if (!PlanAuthMethod(method)) return;
  {
    std::lock_guard lk(mu_);
    if (!fenceLocked()) return;
    authMethod_ = method;
    if (storeReady_ && !(started_ && preference_ == "unset")) persistLocked();
  }
  RecordMilestone("auth_method_selected", {{"auth_method", method}});
}

std::string AnonymousStatisticsService::CurrentAuthMethod() {
  std::lock_guard lk(mu_);
  return authMethod_;
}

void AnonymousStatisticsService::RecordCurrentAuthMilestone(const std::string& name,
                                                            const AnalyticsProperties& properties) {
  AnalyticsProperties props = properties;
  if (std::string method = CurrentAuthMethod(); !method.empty()) props["auth_method"] = method;
  RecordMilestone(name, props);
}

// Each name is once-only, so only the first qualifying command of a store counts.
void AnonymousStatisticsService::RecordCommandOutcome(const AnalyticsCommandOutcome& outcome) {
  const std::string source = NaturalResolutionSource(outcome.Lane);
  if (source.empty() || source == "manual") return;
  const std::string& o = outcome.Outcome;
  const bool ok = o == "executed" || o == "resolved";
  RecordMilestone("natural_command_attempted",
                  {{"resolution_source", source}, {"result", std::string(ok ? "success" : "failure")}});
  if (ok || o == "execution_failed") {
    RecordMilestone("first_natural_resolution_succeeded", {{"resolution_source", source}, {"result", kSuccess}});
  }
  if (o == "executed") {
    RecordMilestone("first_natural_action_succeeded", {{"resolution_source", source}, {"result", kSuccess}});
  }
}

std::function<void()> recordAnonymousStatisticsAuthAfterRestore(AuthStateSource* auth,
                                                                AnonymousStatisticsService* statistics) {
  if (!auth || !statistics) return [] {};
  Unsubscribe off = auth->AddAuthStateListener([statistics](const AuthState&, const AuthState& next) {
    if (next.Status == kAuthStatusAuthenticated) statistics->RecordMilestone("auth_succeeded", {{"result", kSuccess}});
  });
  if (auth->GetAuthState().Status == kAuthStatusAuthenticated) {
    statistics->RecordMilestone("auth_succeeded", {{"result", kSuccess}});
  }
  return off;
}

void recordAnonymousStatisticsOnboardingCompleted(AuthStateSource* auth, AnonymousStatisticsService* statistics) {
  if (!auth || !statistics) return;
  const std::string status = auth->GetAuthState().Status;
  if (status == kAuthStatusGuest) {
    statistics->RecordMilestone("guest_setup_completed", {{"result", kSuccess}});
  } else if (status == kAuthStatusAuthenticated) {
    statistics->RecordCurrentAuthMilestone("onboarding_completed", {{"result", kSuccess}});
  }
}

}  // namespace ombrel::app
