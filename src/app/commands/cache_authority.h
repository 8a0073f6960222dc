// A snapshot of who is signed in, under which session, taken when work on an owner's private
// resolver data (learned phrases, starter commands, resolve policies) starts. The work checks
// it before showing anything and runs every change inside mutateIfCurrent, which keeps
// sign-in changes out while the change runs and reports one that slipped in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/command_account.h"
#include "base/errors/error.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::app {

// The signed-in user as the profile store sees it.
struct CommandViewerScope {
  std::string userID;
  std::string email;  // lower-cased
  bool authenticated = false;
  friend bool operator==(const CommandViewerScope&, const CommandViewerScope&) = default;
};

// "cache operation authority changed", compared by identity.
const base::Error& errCacheOperationAuthorityChanged();
// "authenticated cache account required"
const base::Error& errAuthenticatedCacheAccountRequired();

// Immutable once captured; copied freely.
struct cacheOperationAuthority {
  resolver::CacheOwnerScope scope;  // empty until bound to a profile
  CommandViewerScope viewerScope;
  std::string accountID;
  std::string accessToken;
  uint64_t sessionGeneration = 0;
  uint64_t authorityGeneration = 0;

  // A copy bound to the profile, or "cache account ID required" / "cache profile ID required".
  base::Result<cacheOperationAuthority> forProfile(std::string_view profile_id) const;
  // Never fails: anything it cannot confirm counts as not current.
  bool stillCurrent(CommandAccount* account) const;
  // Runs the mutation under a shared hold of the authority-transition lock when the authority
  // is current, and checks again afterwards. The mutation's own error comes back unchanged;
  // errCacheOperationAuthorityChanged() when it was refused or the authority changed under it
  // (what it did stays done).
  base::Error mutateIfCurrent(CommandAccount* account,
                              const std::function<base::Error()>& mutation) const;
};

base::Result<cacheOperationAuthority> captureCacheAccountAuthority(CommandAccount* account);
base::Result<cacheOperationAuthority> captureCacheOperationAuthority(CommandAccount* account,
                                                                     std::string_view profile_id);

}  // namespace ombrel::app
