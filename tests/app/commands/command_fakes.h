// Fakes of what the command-management services depend on: the account, the profile store,
// the gateway, the resolvers and the UI's event channel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/command_account.h"
#include "app/commands/command_profiles.h"
#include "app/commands/correction_service.h"
#include "app/commands/manual_index_service.h"
#include "app/event_emitter.h"
#include "engine/gateway/request_context.h"

namespace ombrel::app::testing {

class FakeCommandAccount final : public CommandAccount {
 public:
  // A sign-in change: under the transition lock, both generations move on.
  void SignIn(const std::string& user, const std::string& email, const std::string& token) {
    change({"authenticated", user, email, ""}, token, true);
  }
  // The account changes, but listeners have not heard of it yet.
  void SignInUnannounced(const std::string& user, const std::string& token) {
    std::unique_lock transition(transition_);
    std::unique_lock lk(mu_);
    s_.state = {"authenticated", user, "", ""};
    s_.accessToken = token;
    ++s_.sessionGeneration;
    ++s_.authorityGeneration;
  }
  void SignOut() { change({"unauthenticated", "", "", ""}, "", true); }
  void Guest() { change({"guest", "", "", ""}, "", true); }
  // A session refresh: a new token and session generation without an authority transition.
  void Refresh(const std::string& token) {
    std::unique_lock lk(mu_);
    s_.accessToken = token;
    ++s_.sessionGeneration;
  }
  // A new display name: same account, same session.
  void Rename(const std::string& name) {
    AuthState prev, next;
    {
      std::unique_lock lk(mu_);
      prev = s_.state;
      s_.state.Name = name;
      next = s_.state;
    }
    notify(prev, next);
  }

  CommandAccountSession Session() override {
    if (onSession) std::exchange(onSession, nullptr)();
    std::shared_lock lk(mu_);
    return s_;
  }
  void WithSessionHeld(const std::function<void(const CommandAccountSession&)>& fn) override {
    std::shared_lock lk(mu_);
    fn(s_);
  }
  void WithTransitionsHeld(const std::function<void()>& fn) override {
    std::shared_lock lk(transition_);
    fn();
  }
  Unsubscribe AddListener(authStateListener l) override { return AddListenerWithSnapshot(l).first; }
  std::pair<Unsubscribe, AuthState> AddListenerWithSnapshot(authStateListener l) override {
    std::unique_lock lk(mu_);
    const uint64_t id = ++nextListener_;
    listeners_[id] = std::move(l);
    return {[this, id] {
              std::unique_lock lk(mu_);
              listeners_.erase(id);
            },
            s_.state};
  }
  std::string UserIDFromToken(const std::string& token) override {
    return token.starts_with("jwt-for-") ? token.substr(8) : "";
  }

  // Runs (once, outside the lock) at the next Session(): a test's race.
  std::function<void()> onSession;

 private:
  void change(const AuthState& state, const std::string& token, bool authority) {
    AuthState prev;
    {
      std::unique_lock transition(transition_);
      std::unique_lock lk(mu_);
      prev = s_.state;
      s_.state = state;
      s_.accessToken = token;
      ++s_.sessionGeneration;
      if (authority) ++s_.authorityGeneration;
    }
    notify(prev, state);
  }
  void notify(const AuthState& prev, const AuthState& next) {
    std::vector<authStateListener> copy;
    {
      std::shared_lock lk(mu_);
      for (auto& [id, l] : listeners_) copy.push_back(l);
    }
    for (auto& l : copy) l(prev, next);
  }

  std::shared_mutex transition_;
  std::shared_mutex mu_;
  CommandAccountSession s_{{"unauthenticated", "", "", ""}, "", 0, 0};
  std::map<uint64_t, authStateListener> listeners_;
  uint64_t nextListener_ = 0;
};

inline resolver::ManualCommand Manual(const std::string& id, const std::string& phrase) {
  resolver::ManualCommand c;
  c.ID = id;
  c.Phrase = phrase;
  c.Action = "action_" + id;
  c.ActionType = "single_action";
  c.Enabled = true;
  return c;
}

class FakeProfiles final : public CommandProfileSource {
 public:
  // Stores the profile and, as the store does after a saved change, calls the handler.
  void Save(CommandProfile p, bool notify = true) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lk(mu_);
      profiles_[p.ID] = p;
      h = handler_;
    }
    if (notify && h) h(p.ID);
  }
  void Delete(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lk(mu_);
      profiles_.erase(id);
      h = handler_;
    }
    if (h) h(id);
  }
  void Hide(const std::string& id) {
    std::lock_guard lk(mu_);
    hidden_.insert(id);
  }

  std::vector<CommandProfile> GetProfiles() override {
    std::lock_guard lk(mu_);
    ++listings;
    std::vector<CommandProfile> out;
    for (auto& [id, p] : profiles_) {
      if (!hidden_.count(id)) out.push_back(p);
    }
    return out;
  }
  std::optional<CommandProfile> GetProfile(const std::string& id) override {
    std::lock_guard lk(mu_);
    auto it = profiles_.find(id);
    if (it == profiles_.end() || hidden_.count(id)) return std::nullopt;
    return it->second;
  }
  std::optional<CommandProfile> GetProfileForViewerScope(const std::string& id,
                                                         const CommandViewerScope&) override {
    return GetProfile(id);
  }
  // How often the whole list was read: a sign-in's start-up batch reads it once, later.
  std::atomic<int> listings{0};

  void SetManualCommandChangeHandler(std::function<void(const std::string&)> h) override {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
  }

 private:
  std::mutex mu_;
  std::map<std::string, CommandProfile> profiles_;
  std::set<std::string> hidden_;
  std::function<void(const std::string&)> handler_;
};

class FakeGateway final : public gateway::Client {
 public:
  struct Sent {
    gateway::CorrectionRequest request;
    std::string token;
  };
  base::Error SubmitCorrection(const base::Context& ctx,
                               const gateway::CorrectionRequest& req) override {
    if (onSubmit) onSubmit();
    std::lock_guard lk(mu_);
    sent_.push_back({req, gateway::requestAccessTokenFromContext(ctx).first});
    return fail_;
  }
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(const base::Context&,
                                                           const gateway::TTSGenerateRequest&) override {
    return base::Fail(base::Error::New("not used"));
  }
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context&,
                                                  const gateway::ResolveRequest&) override {
    return base::Fail(base::Error::New("not used"));
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                  const gateway::SystemRequest&) override {
    return base::Fail(base::Error::New("not used"));
  }
  std::vector<Sent> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  void Fail(base::Error e) {
    std::lock_guard lk(mu_);
    fail_ = std::move(e);
  }
  std::function<void()> onSubmit;

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  base::Error fail_;
};

class FakeCorrectionResolver final : public CorrectionResolver {
 public:
  void LoadCorrectionsForProfile(const std::string& profile_id,
                                 const std::vector<resolver::CorrectionEntry>& list) override {
    std::lock_guard lk(mu_);
    profile = profile_id;
    loaded = list;
    ++loads;
  }
  std::optional<gateway::ResolvePolicyRequest> CorrectionContentContext(
      const std::string& profile_id, const std::string& policy) override {
    std::lock_guard lk(mu_);
    if (profile_id != profile || policy != contentPolicy) return std::nullopt;
    return content;
  }
  std::mutex mu_;
  std::string profile;
  std::vector<resolver::CorrectionEntry> loaded;
  int loads = 0;
  std::string contentPolicy;
  std::optional<gateway::ResolvePolicyRequest> content;
};

class FakeIndexResolver final : public ManualIndexResolver {
 public:
  void LoadManualProfile(const std::string& id, std::vector<resolver::ManualCommand> c,
                         const std::vector<resolver::LearnedCommand>&) override {
    std::lock_guard lk(mu_);
    log.push_back("load " + id);
    if (invalidated) return;
    profile = id;
    commands = c;
    installed.reset();
  }
  void InvalidateManualCommands() override {
    std::lock_guard lk(mu_);
    log.push_back("invalidate");
    invalidated = true;
    profile.clear();
    commands.clear();
    installed.reset();
  }
  void RestoreManualProfile(const std::string& id,
                            const std::vector<resolver::ManualCommand>& c) override {
    std::lock_guard lk(mu_);
    log.push_back("restore " + id);
    invalidated = false;
    profile = id;
    commands = c;
    installed.reset();
  }
  bool ReplaceManualCommandsForProfile(const std::string& id,
                                       const std::vector<resolver::ManualCommand>& c) override {
    std::lock_guard lk(mu_);
    if (invalidated || id != profile) return false;
    log.push_back("replace " + id);
    commands = c;
    installed.reset();
    return true;
  }
  bool InstallManualIndex(const std::shared_ptr<const resolver::PreparedManualIndex>& p) override {
    std::lock_guard lk(mu_);
    if (!p || !p->Matches(commands)) return false;
    log.push_back("install " + profile);
    installed = p;
    return true;
  }
  void ClearManualIndex() override {
    std::lock_guard lk(mu_);
    log.push_back("clear-index");
    installed.reset();
  }
  void ClearLoadedCache() override {
    std::lock_guard lk(mu_);
    log.push_back("clear-cache");
  }
  std::mutex mu_;
  std::vector<std::string> log;
  bool invalidated = false;
  std::string profile;
  std::vector<resolver::ManualCommand> commands;
  std::shared_ptr<const resolver::PreparedManualIndex> installed;
};

class RecordingEvents final : public EventEmitter {
 public:
  struct Event {
    std::string name, payload;
  };
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(name), std::string(payload)});
    cv_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Waits up to 5 s until pred holds for the events so far.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return pred(events_); });
  }
  void Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace ombrel::app::testing
