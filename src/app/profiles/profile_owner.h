// Who may see and change a profile: the viewer as the store sees it, and the owner rules. A
// viewer sees unowned profiles and its own; the first signed-in writer of an unowned profile
// claims it; an account known by user ID passes its profiles to its e-mail once that is known.
#pragma once

#include <string>
#include <string_view>

#include "app/profiles/profile.h"

namespace ombrel::app {

struct profileViewerScope {
  std::string userID;     // trimmed
  std::string userEmail;  // trimmed, lower-cased
  bool authenticated = false;
};

// The viewer when the store runs without an account service.
profileViewerScope localDevelopmentScope();

std::string normalizeProfileEmail(std::string_view email);
bool accountOwnedByScope(std::string_view owner, const profileViewerScope& scope);
void syncOwnedProfileAccountID(Profile& p, const profileViewerScope& scope);
bool canReadProfileLocked(const profileViewerScope& scope, const Profile& p);
// May claim p for the viewer (its AccountID changes).
bool canWriteProfileLocked(Profile& p, const profileViewerScope& scope);
// A signed-in viewer who owns p by the owner test; unowned profiles have no watchers.
bool canAccessProfileWatchers(const profileViewerScope& scope, const Profile& p);

}  // namespace ombrel::app
