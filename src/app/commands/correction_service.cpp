#include "app/commands/correction_service.h"

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/time/time.h"
#include "engine/commandtext/command_text.h"
#include "engine/gateway/request_context.h"
#include "gamepack/record/pack_record.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {

using resolver::CorrectionEntry;
using EntryList = std::vector<CorrectionEntry>;

const base::Error& errCorrectionSignInRequired() {
  static const base::Error e = base::Error::New("sign in to manage corrections");
  return e;
}
const base::Error& errCorrectionSessionChanged() {
  static const base::Error e = base::Error::New("correction session changed");
  return e;
}
const base::Error& errCorrectionPolicyChanged() {
  static const base::Error e = base::Error::New("correction language policy changed");
  return e;
}

namespace {

class FastTrackCorrectionResolver final : public CorrectionResolver {
 public:
  explicit FastTrackCorrectionResolver(std::shared_ptr<resolver::FastTrackResolver> r)
      : r_(std::move(r)) {}
  void LoadCorrectionsForProfile(const std::string& profile_id, const EntryList& list) override {
    r_->LoadCorrectionsForProfile(profile_id, list);
  }
  std::optional<gateway::ResolvePolicyRequest> CorrectionContentContext(
      const std::string& profile_id, const std::string& input_policy_id) override {
    auto c = r_->CorrectionContentContext(profile_id, input_policy_id);
    if (!c) return std::nullopt;
    return *c;
  }

 private:
  std::shared_ptr<resolver::FastTrackResolver> r_;
};

bool AllowsCorrections(const AuthState& s) {
  const std::string status = base::TrimmedUnicode(s.Status);
  return status != kAuthStatusGuest && status != kAuthStatusUnauthenticated;
}

struct AccountScope {
  std::string status, userID, email;
  friend bool operator==(const AccountScope&, const AccountScope&) = default;
};
AccountScope ScopeOf(const AuthState& s) {
  return {base::TrimmedUnicode(s.Status), base::TrimmedUnicode(s.UserID), base::TrimLower(s.Email)};
}

// The same stored correction, whatever its synced mark.
bool SameCorrection(CorrectionEntry a, const CorrectionEntry& b) {
  a.Synced = b.Synced;
  return a == b;
}

}  // namespace

std::shared_ptr<CorrectionResolver> AdaptCorrectionResolver(
    std::shared_ptr<resolver::FastTrackResolver> resolver) {
  if (!resolver) return nullptr;
  return std::make_shared<FastTrackCorrectionResolver>(std::move(resolver));
}

CorrectionService::CorrectionService(std::shared_ptr<CommandAccount> account,
                                     std::shared_ptr<CommandProfileSource> profiles,
                                     CorrectionServiceOptions options)
    : account_(std::move(account)),
      profiles_(std::move(profiles)),
      clock_(options.clock ? *options.clock : base::SystemClock()),
      syncInterval_(options.syncInterval) {}

CorrectionService::~CorrectionService() {
  lifetime_.cancel();
  if (loop_.joinable()) loop_.join();
  Unsubscribe unsubscribe;
  {
    std::lock_guard lk(mu_);
    unsubscribe = std::move(unsubscribe_);
  }
  if (unsubscribe) unsubscribe();
}

void CorrectionService::Wire(std::shared_ptr<CorrectionResolver> resolver,
                             std::shared_ptr<resolver::CorrectionStore> store,
                             std::shared_ptr<gateway::Client> gateway) {
  std::lock_guard lk(mu_);
  wiring_ = Wiring{std::move(resolver), std::move(store), std::move(gateway)};
}

void CorrectionService::SetSpeechLocaleProvider(std::function<std::string()> provider) {
  std::lock_guard lk(mu_);
  speechLocaleProvider_ = std::move(provider);
}

void CorrectionService::setCorrectionPolicyProvider(std::function<CorrectionPolicy()> provider) {
  std::lock_guard lk(mu_);
  policyProvider_ = std::move(provider);
}

void CorrectionService::setCorrectionPolicyMutationGate(PolicyGate gate) {
  std::lock_guard lk(mu_);
  policyGate_ = std::move(gate);
}

CorrectionService::Wiring CorrectionService::wiring() {
  std::lock_guard lk(mu_);
  return wiring_;
}

// ---- Sessions ----

CorrectionService::Session CorrectionService::captureCorrectionSession() {
  if (!account_) return {};
  const CommandAccountSession s = account_->Session();
  return Session{s.state, s.accessToken, s.sessionGeneration, SessionAccountID(*account_, s)};
}

bool CorrectionService::sessionCurrentLocked(const Session& s, const CommandAccountSession& now) {
  return now.sessionGeneration == s.generation && now.accessToken == s.accessToken &&
         now.state == s.state && AllowsCorrections(now.state);
}

bool CorrectionService::sessionCurrent(const Session& s) {
  return account_ && sessionCurrentLocked(s, account_->Session());
}

base::Result<CorrectionService::Session> CorrectionService::admit(const std::string& profile_id) {
  Session s = captureCorrectionSession();
  if (!account_ || !AllowsCorrections(s.state)) return base::Fail(errCorrectionSignInRequired());
  // The ID names a file: only the form the profile store gives, and only a profile this
  // account may see.
  if (!IsProfileIDForm(profile_id)) return base::Failf("invalid profile ID {:?}", profile_id);
  if (!profiles_ || !profiles_->GetProfile(profile_id)) {
    return base::Failf("profile not found: {}", profile_id);
  }
  return s;
}

std::string CorrectionService::currentSpeechLocale() {
  std::function<std::string()> provider;
  {
    std::lock_guard lk(mu_);
    provider = speechLocaleProvider_;
  }
  const speechlang::Lookup found = speechlang::Get(provider ? provider() : "en");
  return found.ok ? found.language.Locale : "en-US";
}

CorrectionPolicy CorrectionService::currentCorrectionPolicy() {
  std::function<CorrectionPolicy()> provider;
  {
    std::lock_guard lk(mu_);
    provider = policyProvider_;
  }
  if (!provider) return {};
  CorrectionPolicy p = provider();
  return {base::TrimmedUnicode(p.inputContextID), base::TrimmedUnicode(p.inputPolicyID)};
}

std::shared_ptr<std::mutex> CorrectionService::profileLock(const std::string& profile_id) {
  std::lock_guard lk(mu_);
  auto& m = profileLocks_[profile_id];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// ---- UI operations ----

base::Error CorrectionService::SubmitCorrection(const std::string& profile_id,
                                                const std::string& phrase,
                                                const std::string& wrong_action,
                                                const std::string& correct_action,
                                                const std::string& action_type,
                                                const std::string& game_id,
                                                const std::string& input_policy_id) {
  const Session s = TRY(admit(profile_id));
  const Wiring w = wiring();
  if (!w.store) return base::Error::New("correction store not available");
  const std::string canonical = commandtext::Canonical(phrase);
  if (canonical.empty()) return base::Error::New("correction phrase is required");
  const std::string locale = currentSpeechLocale();
  const CorrectionPolicy policy = currentCorrectionPolicy();
  if (policy.inputContextID.empty() || policy.inputPolicyID.empty()) {
    return base::Error::New("correction language policy unavailable");
  }
  const std::string submitted = base::TrimmedUnicode(input_policy_id);
  if (submitted.empty() || submitted != policy.inputPolicyID) return errCorrectionPolicyChanged();

  const auto file_lock = profileLock(profile_id);
  std::lock_guard file_guard(*file_lock);
  const platform::StoreFileLock other_processes = TRY(w.store->LockForChange(profile_id));
  EntryList list = TRY(w.store->Load(profile_id)).value_or(EntryList{});
  if (!sessionCurrent(s)) return errCorrectionSessionChanged();

  CorrectionEntry entry;
  entry.Phrase = base::TrimmedUnicode(phrase);
  entry.CanonicalPhrase = canonical;
  entry.WrongAction = wrong_action;
  entry.CorrectAction = correct_action;
  entry.ActionType = action_type;
  entry.ProfileID = profile_id;
  entry.GameID = game_id;
  entry.SpeechLocale = locale;
  entry.InputContextID = policy.inputContextID;
  entry.InputPolicyID = policy.inputPolicyID;
  entry.CreatedAt = base::Time::FromTimePoint(clock_.WallNow()).Local();
  entry.OwnerID = s.owner;
  bool replaced = false;
  for (CorrectionEntry& e : list) {
    if (commandtext::Canonical(e.Phrase) == canonical &&
        base::TrimmedUnicode(e.InputPolicyID) == policy.inputPolicyID) {
      e = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(entry);

  PolicyGate gate;
  {
    std::lock_guard lk(mu_);
    gate = policyGate_;
  }
  if (!gate) return errCorrectionPolicyChanged();
  base::Error err;
  bool ran = false;
  account_->WithTransitionsHeld([&] {
    if (!sessionCurrent(s)) {
      err = errCorrectionSessionChanged();
      return;
    }
    ran = gate(policy.inputContextID, policy.inputPolicyID, [&] {
      if ((err = w.store->Save(profile_id, list))) return;
      if (!sessionCurrent(s)) {
        err = errCorrectionSessionChanged();
        return;
      }
      {
        std::lock_guard lk(mu_);
        profileID_ = profile_id;
      }
      if (w.resolver) w.resolver->LoadCorrectionsForProfile(profile_id, list);
    });
  });
  if (err) return err;
  if (!ran) return errCorrectionPolicyChanged();
  syncCh_.TrySend(true);
  return {};
}

base::Result<EntryList> CorrectionService::GetCorrections(const std::string& profile_id) {
  const Session s = TRY(admit(profile_id));
  const Wiring w = wiring();
  if (!w.store) return EntryList{};
  EntryList list = TRY(w.store->Load(profile_id)).value_or(EntryList{});
  if (!sessionCurrent(s)) return base::Fail(errCorrectionSessionChanged());
  // A shared profile's file holds every account's corrections: each account sees its own, as
  // only its own are sent.
  std::erase_if(list, [&](const CorrectionEntry& e) { return s.owner.empty() || e.OwnerID != s.owner; });
  for (CorrectionEntry& e : list) e.CanonicalPhrase = commandtext::Canonical(e.Phrase);
  return list;
}

base::Error CorrectionService::DeleteCorrection(const std::string& profile_id,
                                                const std::string& phrase) {
  const Session s = TRY(admit(profile_id));
  const Wiring w = wiring();
  if (!w.store) return {};
  const std::string canonical = commandtext::Canonical(phrase);
  const CorrectionPolicy policy = currentCorrectionPolicy();
  if (policy.inputPolicyID.empty()) {
    return base::Error::New("correction language policy unavailable");
  }
  const auto file_lock = profileLock(profile_id);
  std::lock_guard file_guard(*file_lock);
  const platform::StoreFileLock other_processes = TRY(w.store->LockForChange(profile_id));
  std::optional<EntryList> stored = TRY(w.store->Load(profile_id));
  if (!sessionCurrent(s)) return errCorrectionSessionChanged();
  std::optional<EntryList> kept;
  if (stored) {
    kept.emplace();
    for (CorrectionEntry& e : *stored) {
      if (commandtext::Canonical(e.Phrase) == canonical &&
          base::TrimmedUnicode(e.InputPolicyID) == policy.inputPolicyID) {
        continue;
      }
      kept->push_back(std::move(e));
    }
  }
  if (!sessionCurrent(s)) return errCorrectionSessionChanged();
  TRY(w.store->Save(profile_id, kept));
  if (!applyCorrectionsIfSessionCurrent(profile_id, kept.value_or(EntryList{}), false, s)) {
    return errCorrectionSessionChanged();
  }
  return {};
}

// ---- The resolver's corrections ----

void CorrectionService::SetActiveProfile(const std::string& profile_id) {
  {
    std::lock_guard lk(mu_);
    profileID_ = profile_id;
  }
  loadIntoResolver(profile_id);
}

void CorrectionService::loadIntoResolver(const std::string& profile_id) {
  const Session s = captureCorrectionSession();
  const Wiring w = wiring();
  if (!w.resolver) return;
  if (!AllowsCorrections(s.state)) {
    if (!account_) {
      w.resolver->LoadCorrectionsForProfile("", {});
      return;
    }
    account_->WithSessionHeld([&](const CommandAccountSession& now) {
      if (now.sessionGeneration == s.generation && now.accessToken == s.accessToken &&
          now.state == s.state) {
        w.resolver->LoadCorrectionsForProfile("", {});
      }
    });
    return;
  }
  if (!w.store) return;
  if (base::TrimmedUnicode(profile_id).empty()) {
    applyCorrectionsIfSessionCurrent("", {}, false, s);
    return;
  }
  auto list = w.store->Load(profile_id);
  if (!list) {
    base::Logf("[CorrectionService] load for resolver: {}", list.error());
    return;
  }
  applyCorrectionsIfSessionCurrent(profile_id, list->value_or(EntryList{}), false, s);
}

bool CorrectionService::applyCorrectionsIfSessionCurrent(const std::string& profile_id,
                                              const EntryList& list, bool adopt,
                                              const Session& s) {
  if (!account_) return false;
  bool applied = false;
  account_->WithSessionHeld([&](const CommandAccountSession& now) {
    if (!sessionCurrentLocked(s, now)) return;
    std::shared_ptr<CorrectionResolver> r;
    {
      std::lock_guard lk(mu_);
      if (adopt) profileID_ = profile_id;
      r = wiring_.resolver;
    }
    if (r) r->LoadCorrectionsForProfile(profile_id, list);
    applied = true;
  });
  return applied;
}

void CorrectionService::handleAuthTransition(const AuthState& previous, const AuthState& next_in) {
  const AuthState next = account_ ? account_->Session().state : next_in;
  if (!AllowsCorrections(previous)) return;
  if (AllowsCorrections(next) && ScopeOf(previous) == ScopeOf(next)) return;
  if (std::shared_ptr<CorrectionResolver> r = wiring().resolver) {
    r->LoadCorrectionsForProfile("", {});
  }
}

// ---- Sync ----

void CorrectionService::startup(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
    ctx_ = ctx;
  }
  if (account_) {
    Unsubscribe u = account_->AddListener(
        [this](const AuthState& previous, const AuthState& next) {
          handleAuthTransition(previous, next);
        });
    std::lock_guard lk(mu_);
    unsubscribe_ = std::move(u);
  }
  loop_ = base::Thread("CorrectionService", [this, stop = lifetime_.ctx] { syncLoop(stop); });
}

void CorrectionService::syncLoop(base::Context stop) {
  base::Ticker ticker = clock_.NewTicker(syncInterval_);
  std::thread ticks = base::Thread("CorrectionService", [&] {
    while (ticker.C().Receive(stop)) syncCh_.TrySend(true);
  });
  while (syncCh_.Receive(stop)) flushSync();
  ticks.join();
}

void CorrectionService::flushSync() {
  const Session s = captureCorrectionSession();
  if (!account_ || !AllowsCorrections(s.state)) return;
  Wiring w;
  std::string profile_id;
  base::Context ctx = base::Context::Background();
  {
    std::lock_guard lk(mu_);
    w = wiring_;
    profile_id = profileID_;
    ctx = ctx_;
  }
  if (!w.gateway || !w.store || profile_id.empty()) return;
  auto stored = w.store->Load(profile_id);
  if (!stored || !stored->has_value() || (*stored)->empty()) return;
  if (!sessionCurrent(s)) return;

  const base::Context send_ctx = gateway::WithRequestAccessToken(ctx, s.accessToken);
  EntryList sent;
  for (const CorrectionEntry& e : **stored) {
    if (e.Synced) continue;
    if (!sessionCurrent(s)) return;
    const std::string context_id = base::TrimmedUnicode(e.InputContextID);
    const std::string policy_id = base::TrimmedUnicode(e.InputPolicyID);
    if (context_id.empty() || policy_id.empty()) continue;
    // Only the account that made a correction may send it: another account's session must
    // not carry it to the gateway under its own token.
    if (s.owner.empty() || e.OwnerID != s.owner) continue;
    gateway::CorrectionRequest req;
    req.Phrase = e.Phrase;
    req.SpeechLocale = speechlang::Locale(e.SpeechLocale);
    req.InputContextID = context_id;
    req.InputPolicyID = policy_id;
    req.WrongAction = e.WrongAction;
    req.CorrectAction = e.CorrectAction;
    req.ProfileID = e.ProfileID;
    req.GameID = e.GameID;
    if (gamepack::IsUnshippedGameID(e.GameID)) {  // its corrections carry the content
      if (!w.resolver) continue;
      auto content = w.resolver->CorrectionContentContext(e.ProfileID, policy_id);
      if (!content || !content->GameContent || content->GameID != e.GameID) continue;
      req.GameContent = content->GameContent;
      req.Bindings = content->Bindings;
    }
    if (base::Error err = w.gateway->SubmitCorrection(send_ctx, req)) {
      base::Logf("[CorrectionService] sync error: {}", err);
      continue;
    }
    if (!sessionCurrent(s)) return;
    sent.push_back(e);
  }
  if (sent.empty()) return;

  // Marked against the file as it is now, so a correction saved during the sends survives.
  const auto file_lock = profileLock(profile_id);
  std::lock_guard file_guard(*file_lock);
  const auto other_processes = w.store->LockForChange(profile_id);
  if (!other_processes) return;
  auto now = w.store->Load(profile_id);
  if (!now || !now->has_value()) return;
  EntryList list = std::move(**now);
  for (CorrectionEntry& e : list) {
    for (const CorrectionEntry& done : sent) {
      if (!e.Synced && SameCorrection(e, done)) e.Synced = true;
    }
  }
  if (!sessionCurrent(s)) return;
  if (base::Error err = w.store->Save(profile_id, list)) {
    base::Logf("[CorrectionService] save after sync: {}", err);
  }
}

}  // namespace ombrel::app
