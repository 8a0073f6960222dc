#include "app/analytics/service.h"
#include "app/auth/interfaces.h"

namespace ombrel::app {

std::function<void()> recordProductAnalyticsClientSessionAfterAuthRestore(
    AuthStateSource* auth, std::function<AnalyticsAuthority()> authority, ProductAnalyticsService* analytics) {
  if (!auth || !analytics || !authority) return [] {};
  Unsubscribe off = auth->AddAuthStateListener([authority, analytics](const AuthState&, const AuthState&) {
    (void)analytics->recordClientSessionForAuthority(authority());
  });
  (void)analytics->recordClientSessionForAuthority(authority());
  return off;
}

}  // namespace ombrel::app
