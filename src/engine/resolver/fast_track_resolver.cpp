// Construction, shutdown, the cache-mutation gate and the loaders of manual commands,
// sequences and corrections.
#include "engine/resolver/fast_track_resolver.h"

#include "base/text/trim.h"
#include "base/errors/log.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "base/text/split.h"

namespace ombrel::resolver {

std::shared_ptr<FastTrackResolver> NewFastTrackResolver(std::shared_ptr<CacheStore> store,
                                                        std::shared_ptr<ProximityScorer> scorer,
                                                        std::shared_ptr<TTSTextCache> tts_cache,
                                                        FastTrackResolverOptions options) {
  auto s = std::make_unique<FastTrackResolver::State>();
  s->clock = options.clock ? options.clock : &base::SystemClock();
  s->cacheWrites = std::make_shared<CacheWriteCoordinator>(store);
  s->speechLocale = CatalogueLocaleOrEnglish("en");
  s->responseLocale = s->speechLocale;
  s->forgivingManualCommandsEnabled = forgivingManualCommandsEnabledFromEnvironment();
  s->cacheStore = std::move(store);
  s->scorer = std::move(scorer);
  s->ttsCache = std::move(tts_cache);
  s->closeFlushTimeout = options.closeFlushTimeout;
  s->startPersistence();
  return std::make_shared<FastTrackResolver>(std::move(s));
}

FastTrackResolver::FastTrackResolver(std::unique_ptr<State> state) : s_(std::move(state)) {}

FastTrackResolver::~FastTrackResolver() {
  if (base::Error err = Close()) base::Logf("[Resolver] close on destruction: {}", err);
}

base::Error FastTrackResolver::Close() {
  std::lock_guard close_lock(s_->closeMu);
  {
    std::unique_lock lifecycle(s_->lifecycleMu);
    if (!s_->cacheClosing) {
      s_->cacheClosing = true;
      s_->cacheWrites->closeMutations();
    }
    std::unique_lock lock(s_->mu);
    s_->selectedLearnedHits.clear();
  }
  std::call_once(s_->closeOnce, [this] { s_->stopPersistence(); });
  s_->flushPendingUntilDeadline();

  std::vector<base::Error> errs;
  if (s_->hasPendingPersistence()) {
    errs.push_back(base::Error::New("learned cache remains dirty after shutdown flush"));
  }
  if (s_->ttsCache) errs.push_back(s_->ttsCache->Close());
  return base::Join(std::move(errs));
}

base::Error FastTrackResolver::State::beginCacheMutation() {
  lifecycleMu.lock_shared();
  if (cacheClosing) {
    lifecycleMu.unlock_shared();
    return ErrResolverCacheClosed();
  }
  return {};
}

void FastTrackResolver::State::endCacheMutation() { lifecycleMu.unlock_shared(); }

namespace {

void addManualForm(FastTrackResolver::State::ManualForms& forms, std::string form, size_t position) {
  auto [it, added] = forms.try_emplace(std::move(form), position);
  if (!added) it->second = FastTrackResolver::State::kAmbiguousManualForm;
}

void makeManualForms(const std::vector<ManualCommand>& commands, FastTrackResolver::State::ManualForms& phrases,
                     FastTrackResolver::State::ManualForms& aliases) {
  phrases.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const ManualCommand& c = commands[i];
    if (!c.Enabled) continue;
    addManualForm(phrases, commandtext::ManualPhrase(c.Phrase), i);
    if (c.Aliases.empty()) continue;
    for (std::string& form : exactAliasForms(c)) addManualForm(aliases, std::move(form), i);
  }
}

// What a list's forms are made of, in order, each text after its length: two lists with one
// digest have the same forms.
base::Sha256Digest manualFormsDigest(const std::vector<ManualCommand>& commands) {
  base::Sha256Hasher hasher;
  std::string bytes;
  auto number = [&](uint64_t n) { bytes.append(reinterpret_cast<const char*>(&n), sizeof n); };
  auto text = [&](const std::string& t) {
    number(t.size());
    bytes += t;
    if (bytes.size() >= 64 * 1024) {
      hasher.Update(bytes);
      bytes.clear();
    }
  };
  number(commands.size());
  for (const ManualCommand& c : commands) {
    bytes.push_back(c.Enabled ? '\1' : '\0');
    text(c.Phrase);
    number(c.Aliases.size());
    for (const std::string& alias : c.Aliases) text(alias);
  }
  hasher.Update(bytes);
  return hasher.Final();
}

}  // namespace

void FastTrackResolver::State::installManualCommandsLocked(std::vector<ManualCommand> commands) {
  ManualForms phrases, aliases;
  makeManualForms(commands, phrases, aliases);
  manualCommands = std::move(commands);
  manualPhraseForms = std::move(phrases);
  manualAliasForms = std::move(aliases);
  manualFormsDigest.reset();
  // An index prepared for an earlier list must never serve the new one.
  manualMatcher.reset();
  manualIndexReady = false;
}

void FastTrackResolver::State::installManualTablesLocked(manualTables tables, std::vector<manualTables>& dropped) {
  manualTables replaced{std::move(manualProfileID), std::move(manualCommands), std::move(manualPhraseForms),
                        std::move(manualAliasForms), std::move(manualFormsDigest)};
  manualProfileID = std::move(tables.profileID);
  manualCommands = std::move(tables.commands);
  manualPhraseForms = std::move(tables.phrases);
  manualAliasForms = std::move(tables.aliases);
  manualFormsDigest = std::move(tables.digest);
  manualMatcher.reset();
  manualIndexReady = false;
  const bool keep = !manualProfileID.empty() && !replaced.profileID.empty() &&
                    replaced.profileID != manualProfileID && !replaced.commands.empty() && replaced.digest;
  if (parkedManual && (keep || manualProfileID.empty())) {
    dropped.push_back(std::move(*parkedManual));
    parkedManual.reset();
  }
  if (keep) {
    parkedManual = manualTables{std::move(replaced.profileID), {}, std::move(replaced.phrases),
                                std::move(replaced.aliases), replaced.digest};
  }
  dropped.push_back(std::move(replaced));
}

void FastTrackResolver::LoadManualProfile(const std::string& profile_id, std::vector<ManualCommand> commands,
                                          const std::vector<LearnedCommand>& /*learned*/) {
  State::manualTables tables{std::string(base::TrimUnicodeSpace(profile_id)), {}, {}, {}, std::nullopt};
  std::vector<State::manualTables> dropped;  // freed after the lock, last of all
  {
    std::unique_lock lock(s_->mu);
    if (s_->manualScopeInvalidated) return;
    if (s_->parkedManual && !tables.profileID.empty() && s_->parkedManual->profileID == tables.profileID) {
      dropped.push_back(std::move(*s_->parkedManual));
      s_->parkedManual.reset();
    }
  }
  // Without the lock, so that resolves go on meanwhile: the forms are those of the profile's
  // parked tables when its list is still the same, or made afresh.
  if (!tables.profileID.empty()) tables.digest = manualFormsDigest(commands);
  if (!dropped.empty() && dropped.back().digest == tables.digest) {
    tables.phrases = std::move(dropped.back().phrases);
    tables.aliases = std::move(dropped.back().aliases);
  } else {
    makeManualForms(commands, tables.phrases, tables.aliases);
  }
  tables.commands = std::move(commands);
  std::unique_lock lock(s_->mu);
  // The load takes effect here: an account change meanwhile refuses it as it would have then.
  if (s_->manualScopeInvalidated) return;
  s_->installManualTablesLocked(std::move(tables), dropped);
}

void FastTrackResolver::InvalidateManualCommands() {
  std::optional<State::manualTables> parked;  // freed after the lock
  std::unique_lock lock(s_->mu);
  s_->manualScopeInvalidated = true;
  s_->manualProfileID.clear();
  s_->installManualCommandsLocked({});
  parked = std::move(s_->parkedManual);
  s_->parkedManual.reset();
}

void FastTrackResolver::RestoreManualProfile(const std::string& profile_id,
                                             const std::vector<ManualCommand>& commands) {
  std::optional<State::manualTables> parked;  // freed after the lock
  std::unique_lock lock(s_->mu);
  s_->manualScopeInvalidated = false;
  s_->manualProfileID = std::string(base::TrimUnicodeSpace(profile_id));
  s_->installManualCommandsLocked(commands);
  parked = std::move(s_->parkedManual);
  s_->parkedManual.reset();
}

bool FastTrackResolver::ReplaceManualCommandsForProfile(
    const std::string& profile_id, const std::vector<ManualCommand>& commands) {
  std::string_view id = base::TrimUnicodeSpace(profile_id);
  if (id.empty()) return false;
  std::unique_lock lock(s_->mu);
  if (s_->manualScopeInvalidated || s_->manualProfileID != id) return false;
  s_->installManualCommandsLocked(commands);
  return true;
}

bool FastTrackResolver::InstallManualIndex(
    const std::shared_ptr<const PreparedManualIndex>& prepared) {
  if (!prepared) return false;
  std::unique_lock lock(s_->mu);
  if (s_->manualCommands.size() > kMaxManualIndexCommands ||
      !prepared->Matches(s_->manualCommands)) {
    return false;
  }
  s_->manualMatcher = prepared->matcher();
  s_->manualIndexReady = true;
  return true;
}

void FastTrackResolver::ClearManualIndex() {
  std::unique_lock lock(s_->mu);
  s_->manualMatcher.reset();
  s_->manualIndexReady = false;
}

void FastTrackResolver::LoadSequencesForProfile(const std::string& profile_id,
                                                const std::vector<SequenceEntry>& entries) {
  std::unique_lock lock(s_->mu);
  s_->sequenceProfileID = std::string(base::TrimUnicodeSpace(profile_id));
  s_->sequences = entries;
  s_->sequenceForms.clear();
  for (const SequenceEntry& e : entries) {
    s_->sequenceForms.push_back(commandtext::ManualPhrase(e.TriggerPhrase));
  }
}

void FastTrackResolver::LoadCorrectionsForProfile(
    const std::string& profile_id, const std::vector<CorrectionEntry>& corrections) {
  if (s_->beginCacheMutation()) return;
  std::unique_lock lock(s_->mu);
  s_->correctionProfileID = std::string(base::TrimUnicodeSpace(profile_id));
  std::unordered_map<std::string, CorrectionEntry> map;
  for (const CorrectionEntry& c : corrections) {
    std::string canonical = commandtext::Canonical(c.Phrase);
    std::string_view policy = base::TrimUnicodeSpace(c.InputPolicyID);
    if (canonical.empty() || policy.empty()) continue;
    map.insert_or_assign(correctionKey(canonical, policy), c);
  }
  s_->corrections = std::move(map);

  if (s_->cacheFile && !s_->corrections.empty() &&
      (s_->correctionProfileID.empty() || s_->correctionProfileID == s_->profileID)) {
    if (s_->filterLoadedCacheForCorrectionsLocked()) {
      s_->rebuildCacheIndexLocked();
      s_->selectedLearnedHits.clear();
      if (!s_->profileID.empty()) s_->queuePersist(s_->cacheScope, s_->cacheFile);
    }
  }
  lock.unlock();
  s_->endCacheMutation();
}

void FastTrackResolver::ClearLoadedCache() {
  std::unique_lock lock(s_->mu);
  ++s_->cacheLoadEpoch;
  s_->forgetLoadedCacheLocked();
  s_->parkedCaches.clear();
}

void FastTrackResolver::State::forgetLoadedCacheLocked() {
  cacheScope = CacheOwnerScope{};
  profileID.clear();
  cacheFile.reset();
  cacheIndex.clear();
  cacheEntries.clear();
  cacheEntryListed.clear();
  cacheListedEntryIDs.reset();
  selectedLearnedHits.clear();
  preparedStamp.reset();
}

}  // namespace ombrel::resolver
