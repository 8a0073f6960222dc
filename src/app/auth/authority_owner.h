// Whether two account snapshots of the analytics services belong to one owner.
#pragma once

#include "app/auth/records.h"

namespace ombrel::app {

// Two snapshots of one owner in the same standing: what holds for one holds for the other. A new
// session generation of the same account (a token refresh) gives such a snapshot, and the
// account service publishes it without telling its listeners.
inline bool sameAuthorityOwner(const productAnalyticsAuthAuthority& a, const productAnalyticsAuthAuthority& b) {
  return a.ready == b.ready && a.offline == b.offline && a.owner == b.owner;
}

}  // namespace ombrel::app
