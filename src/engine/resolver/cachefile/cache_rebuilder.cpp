#include "engine/resolver/cachefile/cache_rebuilder.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "base/text/unicode.h"
#include "base/text/trim.h"
#include "base/errors/barrier.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/request_context.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/learned/composite_actions.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/learned/duration_template.h"
#include "engine/resolver/learned/state_words.h"

namespace ombrel::resolver {
namespace {

using Snapshot = FastTrackResolver::OwnerContext;

bool SameTTSContext(const TTSVariantContext& a, const TTSVariantContext& b) {
  return a.PersonalityID == b.PersonalityID && a.GameID == b.GameID &&
         a.PersonalityPromptHash == b.PersonalityPromptHash && a.Provider == b.Provider &&
         a.ResponseLocale == b.ResponseLocale && a.InputPolicyID == b.InputPolicyID &&
         a.OutputPolicyID == b.OutputPolicyID && a.ProducerAuthorityID == b.ProducerAuthorityID;
}

bool IsComposite(const CacheEntry& e) {
  return e.Composite.has_value() || base::EqualFoldSimple(base::TrimUnicodeSpace(e.ActionType), "composite_action");
}

std::string FirstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!base::TrimUnicodeSpace(t).empty()) return std::string(base::TrimUnicodeSpace(t));
  }
  return {};
}

}  // namespace

// Equal when the parts that decide what a learned entry means are equal; the content bindings,
// the semantic fingerprints and the policy IDs are compared elsewhere or not at all.
bool contextHashInputEqual(const ContextHashInput& a, const ContextHashInput& b) {
  if (a.ProfileID != b.ProfileID || a.GameID != b.GameID ||
      gateway::ContentIdentity(a.GameContent) != gateway::ContentIdentity(b.GameContent) ||
      a.PersonalityID != b.PersonalityID || a.ActiveSetID != b.ActiveSetID ||
      a.BindingsHash != b.BindingsHash || a.AvailableActionIDs != b.AvailableActionIDs ||
      a.TranslationFingerprints != b.TranslationFingerprints ||
      a.ActionFingerprints != b.ActionFingerprints ||
      a.CompositeDefinitions.size() != b.CompositeDefinitions.size()) {
    return false;
  }
  for (const auto& [id, def] : a.CompositeDefinitions) {
    auto it = b.CompositeDefinitions.find(id);
    if (it == b.CompositeDefinitions.end() ||
        compositeDefinitionFingerprint(&def, a.ActionFingerprints) !=
            compositeDefinitionFingerprint(&it->second, b.ActionFingerprints)) {
      return false;
    }
  }
  return true;
}

const base::Error& ErrCacheRebuildAuthorityChanged() {
  static const base::Error e = base::Error::New("cache rebuild authority changed");
  return e;
}

bool RebuildAuthority::current() const {
  return !base::TrimUnicodeSpace(accessToken_).empty() && stillCurrent_ && stillCurrent_();
}

base::Error RebuildAuthority::mutate(const std::function<base::Error()>& mutation) const {
  if (!runIfCurrent_) return ErrCacheRebuildAuthorityChanged();
  return runIfCurrent_(mutation);
}

base::Result<RebuildAuthority> NewRebuildAuthority(std::string_view access_token,
                                                   RebuildAuthority::Check still_current,
                                                   RebuildAuthority::RunIfCurrent run_if_current) {
  std::string token(base::TrimUnicodeSpace(access_token));
  if (token.empty()) return base::Fail(base::Error::New("cache rebuild access token required"));
  if (!still_current) return base::Fail(base::Error::New("cache rebuild authority check required"));
  if (!run_if_current) {
    run_if_current = [check = still_current](const std::function<base::Error()>& m) {
      if (!check()) return ErrCacheRebuildAuthorityChanged();
      return m();
    };
  }
  return RebuildAuthority(std::move(token), std::move(still_current), std::move(run_if_current));
}

void WriteJson(base::JsonWriter& w, const RebuildStatus& v) {
  w.BeginObject();
  w.Key("inProgress").Bool(v.InProgress);
  w.StringField("profileId", v.ProfileID);
  w.Key("total").Int(v.Total);
  w.Key("completed").Int(v.Completed);
  w.TimeField("startedAt", v.StartedAt);
  w.EndObject();
}

struct StandardCacheRebuilder::Impl {
  std::shared_ptr<gateway::Client> gateway;
  std::shared_ptr<FastTrackResolver> resolver;
  std::shared_ptr<CacheStore> store;
  std::shared_ptr<CacheWriteCoordinator> writes;
  CacheRebuilderOptions options;

  std::mutex mu;  // guards statuses and lastRebuild
  std::map<std::string, RebuildStatus> statuses;
  std::map<std::string, base::MonoTime> lastRebuild;

  // One accepted run: its processor thread, which runs the authority watcher on a thread of
  // its own and joins it before it ends.
  struct Run {
    base::CancelFunc cancel;
    std::thread processor;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex runsMu;
  std::vector<Run> runs;

  // Joins the runs whose processor has ended, so that finished runs leave no thread behind.
  void reapEndedRunsLocked() {
    std::erase_if(runs, [](Run& r) {
      if (!r.ended->load()) return false;
      r.processor.join();
      return true;
    });
  }

  base::Clock& clock() const { return *options.clock; }

  Snapshot captureContext(const CacheOwnerScope& scope) const {
    if (!resolver) return {};
    return resolver->CaptureOwnerContext(scope);
  }

  bool contextStillCurrent(const CacheOwnerScope& scope, const Snapshot& snap) const {
    if (!snap.active) return true;
    Snapshot now = captureContext(scope);
    return now.active && now.input && snap.input && contextHashInputEqual(*now.input, *snap.input) &&
           now.speechLocale == snap.speechLocale && now.responseLocale == snap.responseLocale &&
           SameTTSContext(now.tts, snap.tts);
  }

  bool rebuildCurrent(const CacheOwnerScope& scope, const RebuildAuthority& authority,
                      const Snapshot& snap) const {
    return authority.current() && contextStillCurrent(scope, snap);
  }

  base::Result<CacheFile> loadCache(const CacheOwnerScope& scope) const {
    if (writes) {
      CacheWriteCoordinator::LoadResult r = writes->loadWithRevision(scope);
      if (r.err) return base::Fail(r.err);
      return std::move(r.record);
    }
    if (store) return store->Load(scope);
    return CacheFile{};
  }

  base::Error mutateCache(const CacheOwnerScope& scope,
                          const std::function<base::Error(CacheFile&)>& mutation) const {
    // Through the resolver when it owns the coordinator, so its loaded index follows.
    if (resolver && writes && resolver->CacheWrites() == writes) {
      return resolver->MutateCache(scope, mutation).err;
    }
    if (writes) return writes->Mutate(scope, mutation).err;
    return base::Error::New("cache persistence is not available");
  }

  void finish(const CacheOwnerScope& scope) {
    std::lock_guard lock(mu);
    statuses[scope.mapKey()].InProgress = false;
  }

  std::optional<CacheEntry> replacementFor(const CacheEntry& old, const gateway::AIResponse& answer,
                                           const ContextHashInput& input) const {
    const gateway::NewRule& rule = *answer.NewRule;
    if (CacheDurationIntentConflicts(rule.Phrase, rule.DurationMs)) return std::nullopt;
    std::string speech = cacheLocaleWithFallback(rule.SpeechLocale, old.SpeechLocale);
    std::string response = cacheLocaleWithFallback(rule.ResponseLocale, cacheEntryResponseLocale(old));
    if (speech.empty() || response.empty()) return std::nullopt;
    LearnedRuleComposite composite = learnedRuleComposite(rule, input);
    if (!composite.allowed) return std::nullopt;

    CacheEntry e;
    e.Phrase = rule.Phrase;
    e.Action = rule.ActionID;
    e.ActionType = rule.ActionType;
    e.Confidence = rule.Confidence;
    e.DurationMs = rule.DurationMs;
    e.Keywords = rule.Keywords;
    e.MaxGap = rule.MaxGap;
    e.StrictOrder = rule.StrictOrder;
    e.Composite = composite.composite;
    e.CompositeFingerprint = composite.fingerprint;
    e.Source = old.Source;
    e.EntryKind = old.EntryKind;
    e.AliasGroup = old.AliasGroup;
    e.BindingSetID = old.BindingSetID;
    e.BeforeActionID = old.BeforeActionID;
    e.BeforePhrase = old.BeforePhrase;
    e.BeforeSource = old.BeforeSource;
    e.Contextual = old.Contextual;
    e.HitCount = old.HitCount;
    e.CreatedAt = old.CreatedAt;
    e.TTSText = answer.TTSText;
    e.GenericTTSText = FirstNonBlank(
        {rule.GenericText, answer.TTSSeed ? std::string_view(answer.TTSSeed->GenericText) : "",
         old.GenericTTSText});
    e.SpeechLocale = speech;
    e.ResponseLocale = response;
    // The fresh answer's policy identity, so the policy fence lets the entry serve again.
    e.InputPolicyID = std::string(base::TrimUnicodeSpace(rule.InputPolicyID));
    e.OutputPolicyID = std::string(base::TrimUnicodeSpace(rule.OutputPolicyID));
    e.ProducerPolicyID = std::string(base::TrimUnicodeSpace(rule.ProducerPolicyID));
    e.StateSig = StateSignature(rule.Phrase);
    e.TranslationFingerprint = translationFingerprintForLocale(speech, input);
    e.UpdatedAt = base::Time::FromTimePoint(clock().WallNow());
    updateEntryDurationTemplate(&e);
    return e;
  }

  base::Error save(const CacheOwnerScope& scope, const Snapshot& snap,
                   const std::map<std::string, CacheEntry>& replacements) {
    if (!contextStillCurrent(scope, snap)) return ErrCacheRebuildAuthorityChanged();
    std::vector<CacheEntry> applied;
    const base::Time now = base::Time::FromTimePoint(clock().WallNow());
    TRY(mutateCache(scope, [&](CacheFile& file) -> base::Error {
      applied.clear();
      for (CacheEntry& e : file.Entries) {
        auto it = replacements.find(cacheEntryLookupKey(e));
        if (it == replacements.end()) continue;
        CacheEntry r = it->second;
        r.HitCount = e.HitCount;
        r.CreatedAt = e.CreatedAt;
        r.UpdatedAt = now;
        e = r;
        applied.push_back(std::move(r));
      }
      if (!applied.empty()) {
        file.NeedsRebuild = std::any_of(file.Entries.begin(), file.Entries.end(),
                                        [](const CacheEntry& e) { return e.Stale; });
      }
      return {};
    }));
    if (snap.active && resolver) {
      for (const CacheEntry& r : applied) {
        if (base::TrimUnicodeSpace(r.TTSText).empty() ||
            !cacheEntryMatchesLocales(r, snap.speechLocale, snap.responseLocale)) {
          continue;
        }
        (void)resolver->CacheTTSForScope(scope, r.Phrase.str(), snap.tts, {r.TTSText.str()});
      }
    }
    return {};
  }

  void process(const base::Context& ctx, const CacheOwnerScope& scope,
               const RebuildAuthority& authority, const Snapshot& snap) {
    struct Finish {
      Impl* impl;
      const CacheOwnerScope& scope;
      ~Finish() { impl->finish(scope); }
    } finish_on_exit{this, scope};

    if (!rebuildCurrent(scope, authority, snap)) return;
    auto file = loadCache(scope);
    if (!file) {
      base::Outf("[Rebuilder] failed to load cache for {}: {}\n", scope.profileID, file.error());
      return;
    }
    if (!snap.active && gamepack::IsUnshippedGameID(file->SemanticGameID)) {
      return;
    }
    {
      std::lock_guard lock(mu);
      statuses[scope.mapKey()].Total = int64_t(file->Entries.size());
    }
    if (file->Entries.empty()) return;
    if (!gateway) {
      base::Outf("[Rebuilder] gateway unavailable for {}\n", scope.profileID);
      return;
    }

    const ContextHashInput no_input;
    const ContextHashInput& input = snap.input ? *snap.input : no_input;
    base::Context request_ctx = gateway::WithRequestAccessToken(ctx, authority.accessToken());
    std::map<std::string, CacheEntry> replacements;
    for (const CacheEntry& entry : file->Entries) {
      if (!rebuildCurrent(scope, authority, snap)) return;
      if (input.GameContent &&
          !cacheEntryMatchesLocales(entry, snap.speechLocale, snap.responseLocale)) {
        continue;
      }
      if (!snap.active && IsComposite(entry)) continue;

      gateway::ResolveRequest req;
      req.Transcript = entry.Phrase;
      req.ProfileID = scope.profileID;
      req.GameID = input.GameID;
      req.GameContent = gateway::CloneContent(input.GameContent);
      if (input.ContentBindings) req.Bindings = *input.ContentBindings;
      req.InputPolicyID = input.InputPolicyID;
      req.OutputPolicyID = input.OutputPolicyID;
      req.SpeechLocale = cacheSpeechLocale(entry.SpeechLocale);
      req.ResponseLocale = cacheEntryResponseLocale(entry);
      auto answer = gateway->ResolveIntent(request_ctx, req);
      if (!answer) {
        if (ctx.IsDone() || !authority.current()) return;
        base::Outf("[Rebuilder] resolve failed for {}: {}\n", base::Quote(entry.Phrase),
                   answer.error());
        continue;
      }
      if (!rebuildCurrent(scope, authority, snap)) return;
      {
        std::lock_guard lock(mu);
        ++statuses[scope.mapKey()].Completed;
      }
      if (answer->NewRule) {
        auto replacement = replacementFor(entry, *answer, input);
        if (!replacement) continue;
        replacements.insert_or_assign(cacheEntryLookupKey(entry), std::move(*replacement));
      } else if (answer->Type == "noop") {
        continue;
      }
      if (clock().Sleep(ctx, options.pace)) return;
    }
    if (replacements.empty() || !rebuildCurrent(scope, authority, snap)) return;
    base::Error err = authority.mutate([&] { return save(scope, snap, replacements); });
    if (err && !base::Is(err, ErrCacheRebuildAuthorityChanged())) {
      base::Outf("[Rebuilder] failed to save updated cache for {}: {}\n", scope.profileID, err);
    }
  }

  void watch(const base::Context& ctx, const base::CancelFunc& cancel,
             const RebuildAuthority& authority) {
    while (!ctx.IsDone()) {
      if (!authority.current()) {
        cancel();
        return;
      }
      if (clock().Sleep(ctx, options.watchInterval)) return;
    }
  }
};

StandardCacheRebuilder::StandardCacheRebuilder(std::shared_ptr<gateway::Client> gateway,
                                               std::shared_ptr<FastTrackResolver> resolver,
                                               std::shared_ptr<CacheStore> store,
                                               std::shared_ptr<CacheWriteCoordinator> writes,
                                               CacheRebuilderOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->gateway = std::move(gateway);
  impl_->resolver = std::move(resolver);
  impl_->store = std::move(store);
  impl_->writes = std::move(writes);
  if (!options.clock) options.clock = &base::SystemClock();
  impl_->options = options;
}

StandardCacheRebuilder::~StandardCacheRebuilder() {
  std::vector<Impl::Run> runs;
  {
    std::lock_guard lock(impl_->runsMu);
    runs.swap(impl_->runs);
  }
  for (Impl::Run& r : runs) r.cancel();
  for (Impl::Run& r : runs) {
    if (r.processor.joinable()) r.processor.join();
  }
}

base::Error StandardCacheRebuilder::Rebuild(const CacheOwnerScope& scope,
                                            const RebuildAuthority& authority) {
  if (!scope.valid()) return CacheOwnerScopeRequired();
  if (!authority.current()) return ErrCacheRebuildAuthorityChanged();
  Snapshot snap = impl_->captureContext(scope);
  {
    std::lock_guard lock(impl_->mu);
    const std::string key = scope.mapKey();
    const base::MonoTime now = impl_->clock().Now();
    if (auto it = impl_->lastRebuild.find(key); it != impl_->lastRebuild.end()) {
      auto since = now - it->second;
      if (since < impl_->options.spacing) {
        auto remaining = std::chrono::round<std::chrono::seconds>(impl_->options.spacing - since);
        return base::Error::Format("rate limited: retry in {}", base::FormatDuration(remaining));
      }
    }
    impl_->lastRebuild[key] = now;
    RebuildStatus status;
    status.InProgress = true;
    status.ProfileID = scope.profileID;
    status.StartedAt = base::Time::FromTimePoint(impl_->clock().WallNow());
    impl_->statuses[key] = status;
  }

  base::CancelableContext run = base::WithCancel(base::Context::Background());
  Impl::Run r;
  r.cancel = run.cancel;
  r.ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Impl> impl = impl_;
  r.processor = base::Thread("Resolver",
      [impl, ctx = run.ctx, cancel = run.cancel, scope, authority, snap, ended = r.ended] {
        std::thread watcher = base::Thread("Resolver", [&] { impl->watch(ctx, cancel, authority); });
        impl->process(ctx, scope, authority, snap);
        cancel();  // also ends the watcher
        watcher.join();
        ended->store(true);
      });
  std::lock_guard lock(impl_->runsMu);
  impl_->reapEndedRunsLocked();
  impl_->runs.push_back(std::move(r));
  return {};
}

RebuildStatus StandardCacheRebuilder::Status(const CacheOwnerScope& scope) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->statuses.find(scope.mapKey());
  if (it != impl_->statuses.end()) return it->second;
  RebuildStatus s;
  s.ProfileID = scope.profileID;
  return s;
}

}  // namespace ombrel::resolver
