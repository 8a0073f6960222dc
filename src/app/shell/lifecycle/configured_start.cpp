#include "app/shell/lifecycle/configured_start.h"

#include <condition_variable>
#include <mutex>

#include "app/settings/settings.h"
#include "base/errors/log.h"

namespace ombrel::app {

class ConfiguredStart {
 public:
  explicit ConfiguredStart(ConfiguredStartDeps deps) : deps_(std::move(deps)) {}

  void Attempt() {
    std::lock_guard lk(mu_);
    if (staleStop_) {
      if (base::Error err = deps_.stop()) {
        base::Logf("Failed to retry stale configured listener stop: {}", err.Message());
        return;
      }
      staleStop_ = false;
    }
    if (started_) return;
    if (base::Error err = deps_.reconcileLegacySetup ? deps_.reconcileLegacySetup() : base::Error{}) {
      base::Logf("Failed to migrate legacy setup before listener start: {}", err.Message());
      return;
    }
    if (deps_.setupState() != kSetupStateConfigured) return;
    const auto authority = deps_.setupAuthority();
    if (authority.first != kSetupStateConfigured) {
      base::Logf("Configured setup authority changed before listener start");
      return;
    }
    if (base::Error err = deps_.start()) {
      base::Logf("Failed to start voice engine on startup: {}", err.Message());
      return;
    }
    if (deps_.setupAuthority() == authority) {
      started_ = true;
      if (unsubscribe_) unsubscribe_();
      return;
    }
    // Started for a setup that changed while it ran.
    staleStop_ = true;
    if (base::Error err = deps_.stop()) {
      base::Logf("Failed to stop configured listener after authority changed: {}", err.Message());
      return;
    }
    staleStop_ = false;
  }

  // Listener calls wait until the first, direct attempt is over.
  void WaitForFirstAttempt() {
    std::unique_lock lk(gateMu_);
    gateCv_.wait(lk, [this] { return gateClosed_; });
  }
  void CloseGate() {
    {
      std::lock_guard lk(gateMu_);
      gateClosed_ = true;
    }
    gateCv_.notify_all();
  }
  void SetUnsubscribe(Unsubscribe u) {
    std::lock_guard lk(mu_);
    unsubscribe_ = std::move(u);
  }
  bool Started() const {
    std::lock_guard lk(mu_);
    return started_;
  }

 private:
  ConfiguredStartDeps deps_;
  mutable std::mutex mu_;
  bool started_ = false, staleStop_ = false;
  Unsubscribe unsubscribe_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool gateClosed_ = false;
};

std::shared_ptr<ConfiguredStart> startVoiceEngineForConfiguredSetup(ConfiguredStartDeps deps) {
  if (!deps.setupState || !deps.setupAuthority || !deps.start || !deps.stop) return nullptr;
  auto state = std::make_shared<ConfiguredStart>(deps);
  if (deps.addAccountListener) {
    std::weak_ptr<ConfiguredStart> weak = state;
    state->SetUnsubscribe(deps.addAccountListener([weak] {
      if (auto s = weak.lock()) {
        s->WaitForFirstAttempt();
        s->Attempt();
      }
    }));
  }
  state->Attempt();
  state->CloseGate();
  return state;
}

bool ConfiguredStartSucceeded(const ConfiguredStart& s) { return s.Started(); }

}  // namespace ombrel::app
