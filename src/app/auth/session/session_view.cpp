#include "app/auth/service.h"

namespace ombrel::app {

AuthService::SessionView AuthService::sessionView() {
  std::shared_lock lk(mu_);
  return SessionView{state_, currentBearerLocked(), session_generation_,
                     authority_session_generation_};
}

void AuthService::withSessionViewHeld(const std::function<void(const SessionView&)>& fn) {
  std::shared_lock lk(mu_);
  const SessionView view{state_, currentBearerLocked(), session_generation_,
                         authority_session_generation_};
  fn(view);
}

void AuthService::withAuthorityTransitionsHeld(const std::function<void()>& fn) {
  std::shared_lock transition(authority_transition_mu_);
  fn();
}

}  // namespace ombrel::app
