#include "app/profiles/profile_owner.h"

#include "base/text/unicode.h"

namespace ombrel::app {

profileViewerScope localDevelopmentScope() {
  return {.userID = "local-dev", .userEmail = "local-dev@ombrel.local", .authenticated = true};
}

std::string normalizeProfileEmail(std::string_view email) { return base::TrimLower(email); }

bool accountOwnedByScope(std::string_view owner, const profileViewerScope& scope) {
  if (!scope.authenticated) return false;
  owner = base::TrimUnicodeSpace(owner);
  if (owner.empty()) return false;
  if (!scope.userEmail.empty() && base::ToLowerSimple(owner) == base::ToLowerSimple(scope.userEmail)) {
    return true;
  }
  return !scope.userID.empty() && owner == scope.userID;
}

void syncOwnedProfileAccountID(Profile& p, const profileViewerScope& scope) {
  if (!scope.authenticated) return;
  std::string value =
      !scope.userEmail.empty() ? scope.userEmail : std::string(base::TrimUnicodeSpace(scope.userID));
  if (value.empty()) return;
  if (base::TrimUnicodeSpace(p.AccountID).empty()) {
    p.AccountID = value;
    return;
  }
  if (scope.userEmail.empty()) return;
  const bool byEmail = base::ToLowerSimple(p.AccountID) == base::ToLowerSimple(scope.userEmail);
  const bool byID = !scope.userID.empty() && p.AccountID == scope.userID;
  if (byEmail || byID) p.AccountID = scope.userEmail;
}

bool canReadProfileLocked(const profileViewerScope& scope, const Profile& p) {
  if (base::TrimUnicodeSpace(p.AccountID).empty()) return true;
  return accountOwnedByScope(p.AccountID, scope);
}

bool canWriteProfileLocked(Profile& p, const profileViewerScope& scope) {
  const bool owned = !base::TrimUnicodeSpace(p.AccountID).empty();
  if (owned && !accountOwnedByScope(p.AccountID, scope)) return false;
  if (!owned && !scope.authenticated) return true;
  syncOwnedProfileAccountID(p, scope);
  return true;
}

bool canAccessProfileWatchers(const profileViewerScope& scope, const Profile& p) {
  return scope.authenticated && !base::TrimUnicodeSpace(p.AccountID).empty() &&
         accountOwnedByScope(p.AccountID, scope);
}

}  // namespace ombrel::app
