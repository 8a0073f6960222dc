#include "app/actionlog/owner.h"

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

std::string UserOwner(std::string_view id) { return "user:" + std::string(id); }
std::string EmailOwner(std::string_view email) { return "email:" + std::string(email); }

std::string AuthenticatedOwner(ActionLogAccount& account, const AuthState& state) {
  std::string id = base::TrimmedUnicode(state.UserID);
  if (id.empty()) id = base::TrimmedUnicode(account.GetUserID());
  if (!id.empty()) return UserOwner(id);
  const std::string email = base::TrimmedUnicode(state.Email);
  if (!email.empty()) return EmailOwner(email);
  return "";
}

std::string PersistedOwner(ActionLogAccount& account) {
  if (std::string id = base::TrimmedUnicode(account.SessionTokenUserID()); !id.empty()) return UserOwner(id);
  const std::optional<ActionLogPersistedSession> s = account.PersistedSession();
  if (!s) return "";
  if (std::string id = base::TrimmedUnicode(s->UserID); !id.empty()) return UserOwner(id);
  if (std::string id = base::TrimmedUnicode(s->AccessTokenUserID); !id.empty()) return UserOwner(id);
  if (std::string email = base::TrimmedUnicode(s->Email); !email.empty()) return EmailOwner(email);
  return "";
}

}  // namespace

std::string actionLogOwnerID(ActionLogAccount* account) {
  if (!account) return "";
  const AuthState state = account->GetAuthState();
  if (state.Status != kAuthStatusAuthenticated && state.Status != kAuthStatusLoading) {
    return std::string(kActionLogGuestOwner);
  }
  if (std::string owner = AuthenticatedOwner(*account, state); !owner.empty()) return owner;
  if (std::string owner = PersistedOwner(*account); !owner.empty()) return owner;
  return std::string(kActionLogGuestOwner);
}

bool ActionLogBelongsTo(std::string_view entryOwner, std::string_view owner) {
  return base::TrimUnicodeSpace(entryOwner) == owner;
}

}  // namespace ombrel::app
