// CorrectionService: each profile's corrections (a phrase the system resolved to the wrong
// action, and the action meant), kept through the resolver's correction store, handed to the
// resolver for the active profile, and sent once each to the AI gateway by a sync loop (every
// 60 s and after each new correction).
//
// A correction is bound to the account session and to the input language policy it was made
// under: every operation re-checks the captured session before it loads or writes, and a new
// correction is saved only through the policy gate while its policy is still the pipeline's.
// Each correction carries its owner (the account that made it); the sync sends only the
// signed-in owner's corrections, with that session's token.
//
// Locks: a per-profile file lock (submission, deletion and the sync's marking never interleave
// for one profile), then the account's transition lock (shared) and the gate's own locks, then
// the account's state lock for a moment; mu_ is held only for short reads and writes of the
// fields and never while calling out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/command_account.h"
#include "app/commands/command_profiles.h"
#include "base/concurrency/channel.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "engine/gateway/client.h"
#include "engine/resolver/corrections/correction_store.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {

// What the service needs of the resolver.
class CorrectionResolver {
 public:
  virtual ~CorrectionResolver() = default;
  virtual void LoadCorrectionsForProfile(const std::string& profile_id,
                                         const std::vector<resolver::CorrectionEntry>& list) = 0;
  // The game content a correction of the profile under the input policy may carry; none
  // unless the resolver holds exactly that profile and policy.
  virtual std::optional<gateway::ResolvePolicyRequest> CorrectionContentContext(
      const std::string& profile_id, const std::string& input_policy_id) = 0;
};
std::shared_ptr<CorrectionResolver> AdaptCorrectionResolver(
    std::shared_ptr<resolver::FastTrackResolver> resolver);

struct CorrectionPolicy {
  std::string inputContextID;
  std::string inputPolicyID;
};

struct CorrectionServiceOptions {
  base::Clock* clock = nullptr;  // the sync ticker and creation times; SystemClock() when null
  std::chrono::nanoseconds syncInterval = std::chrono::seconds(60);
};

// "sign in to manage corrections": a guest, signed-out or missing account.
const base::Error& errCorrectionSignInRequired();
// "correction session changed"
const base::Error& errCorrectionSessionChanged();
// "correction language policy changed"
const base::Error& errCorrectionPolicyChanged();

class CorrectionService {
 public:
  using PolicyGate = std::function<bool(const std::string& input_context_id,
                                        const std::string& input_policy_id,
                                        const std::function<void()>& change)>;

  CorrectionService(std::shared_ptr<CommandAccount> account,
                    std::shared_ptr<CommandProfileSource> profiles,
                    CorrectionServiceOptions options = {});
  // Ends the sync loop (the application keeps the service for the life of the process).
  ~CorrectionService();
  CorrectionService(const CorrectionService&) = delete;
  CorrectionService& operator=(const CorrectionService&) = delete;

  void Wire(std::shared_ptr<CorrectionResolver> resolver,
            std::shared_ptr<resolver::CorrectionStore> store,
            std::shared_ptr<gateway::Client> gateway);
  void SetSpeechLocaleProvider(std::function<std::string()> provider);
  void setCorrectionPolicyProvider(std::function<CorrectionPolicy()> provider);
  void setCorrectionPolicyMutationGate(PolicyGate gate);

  // Once: keeps the context, follows account changes and starts the sync loop.
  void startup(const base::Context& ctx);
  void SetActiveProfile(const std::string& profile_id);

  base::Error SubmitCorrection(const std::string& profile_id, const std::string& phrase,
                               const std::string& wrong_action, const std::string& correct_action,
                               const std::string& action_type, const std::string& game_id,
                               const std::string& input_policy_id);
  base::Result<std::vector<resolver::CorrectionEntry>> GetCorrections(const std::string& profile_id);
  base::Error DeleteCorrection(const std::string& profile_id, const std::string& phrase);

  // One pass of the sync loop, now.
  void flushSync();

 private:
  struct Session {
    AuthState state;
    std::string accessToken;
    uint64_t generation = 0;
    std::string owner;  // the account ID the session's corrections are stamped with
  };
  struct Wiring {
    std::shared_ptr<CorrectionResolver> resolver;
    std::shared_ptr<resolver::CorrectionStore> store;
    std::shared_ptr<gateway::Client> gateway;
  };

  Session captureCorrectionSession();
  bool sessionCurrent(const Session& s);
  bool sessionCurrentLocked(const Session& s, const CommandAccountSession& now);
  Wiring wiring();
  std::string currentSpeechLocale();
  CorrectionPolicy currentCorrectionPolicy();
  // The sign-in, profile-form and visibility checks every UI operation starts with.
  base::Result<Session> admit(const std::string& profile_id);
  std::shared_ptr<std::mutex> profileLock(const std::string& profile_id);
  base::Result<std::vector<resolver::CorrectionEntry>> load(const Wiring& w,
                                                            const std::string& profile_id);
  void loadIntoResolver(const std::string& profile_id);
  bool applyCorrectionsIfSessionCurrent(const std::string& profile_id,
                             const std::vector<resolver::CorrectionEntry>& list, bool adopt,
                             const Session& s);
  void handleAuthTransition(const AuthState& previous, const AuthState& next);
  void syncLoop(base::Context stop);

  std::shared_ptr<CommandAccount> account_;
  std::shared_ptr<CommandProfileSource> profiles_;
  base::Clock& clock_;
  std::chrono::nanoseconds syncInterval_;

  std::mutex mu_;
  Wiring wiring_;
  std::string profileID_;
  base::Context ctx_ = base::Context::Background();
  bool started_ = false;
  std::function<std::string()> speechLocaleProvider_;
  std::function<CorrectionPolicy()> policyProvider_;
  PolicyGate policyGate_;
  std::map<std::string, std::shared_ptr<std::mutex>> profileLocks_;
  Unsubscribe unsubscribe_;

  base::Channel<bool> syncCh_{1};
  base::CancelableContext lifetime_ = base::WithCancel(base::Context::Background());
  std::thread loop_;
};

}  // namespace ombrel::app
