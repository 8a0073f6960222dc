#include "app/commands/cache_authority.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"


namespace ombrel::app {

const base::Error& errCacheOperationAuthorityChanged() {
  static const base::Error e = base::Error::New("cache operation authority changed");
  return e;
}

const base::Error& errAuthenticatedCacheAccountRequired() {
  static const base::Error e = base::Error::New("authenticated cache account required");
  return e;
}

base::Result<cacheOperationAuthority> captureCacheAccountAuthority(CommandAccount* account) {
  if (!account) return base::Fail(errAuthenticatedCacheAccountRequired());
  const CommandAccountSession s = account->Session();
  if (base::TrimmedUnicode(s.state.Status) != kAuthStatusAuthenticated) {
    return base::Fail(errAuthenticatedCacheAccountRequired());
  }
  cacheOperationAuthority a;
  a.accountID = SessionAccountID(*account, s);
  a.accessToken = s.accessToken;
  a.sessionGeneration = s.sessionGeneration;
  a.authorityGeneration = s.authorityGeneration;
  const std::string user = base::TrimmedUnicode(s.state.UserID);
  const std::string email = base::TrimLower(s.state.Email);
  if (!user.empty() || !email.empty()) a.viewerScope = CommandViewerScope{user, email, true};
  return a;
}

base::Result<cacheOperationAuthority> cacheOperationAuthority::forProfile(
    std::string_view profile_id) const {
  cacheOperationAuthority bound = *this;
  bound.scope = TRY(resolver::NewCacheOwnerScope(accountID, profile_id));
  return bound;
}

base::Result<cacheOperationAuthority> captureCacheOperationAuthority(CommandAccount* account,
                                                                     std::string_view profile_id) {
  cacheOperationAuthority a = TRY(captureCacheAccountAuthority(account));
  return a.forProfile(profile_id);
}

bool cacheOperationAuthority::stillCurrent(CommandAccount* account) const {
  if (!account) return false;
  const CommandAccountSession s = account->Session();
  return base::TrimmedUnicode(s.state.Status) == kAuthStatusAuthenticated &&
         SessionAccountID(*account, s) == accountID && s.accessToken == accessToken &&
         s.sessionGeneration == sessionGeneration && s.authorityGeneration == authorityGeneration;
}

base::Error cacheOperationAuthority::mutateIfCurrent(
    CommandAccount* account, const std::function<base::Error()>& mutation) const {
  if (!account || !mutation) return errCacheOperationAuthorityChanged();
  base::Error result;
  account->WithTransitionsHeld([&] {
    if (!stillCurrent(account)) {
      result = errCacheOperationAuthorityChanged();
      return;
    }
    if (base::Error err = mutation()) {
      result = std::move(err);
      return;
    }
    if (!stillCurrent(account)) result = errCacheOperationAuthorityChanged();
  });
  return result;
}

}  // namespace ombrel::app
