#include "app/commands/cache_service.h"

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/formats/json_encoder.h"
#include "base/time/time.h"

namespace ombrel::app {

using resolver::CacheEntry;
using resolver::CacheFile;
using resolver::CacheOwnerScope;

void WriteJson(base::JsonWriter& w, const StarterCacheStatus& v) {
  w.BeginObject().IntField("count", v.Count).StringField("expiresAt", v.ExpiresAt).EndObject();
}

void WriteJson(base::JsonWriter& w, const CacheStats& v) {
  w.BeginObject()
      .IntField("entryCount", v.EntryCount)
      .StringField("contextHash", v.ContextHash)
      .BoolField("stale", v.Stale)
      .StringField("lastRebuild", v.LastRebuild, base::kOmitEmpty)
      .EndObject();
}

// ---- Entry terms ----

bool cacheEntryIsContextual(const CacheEntry& e) {
  return e.Contextual || !base::TrimUnicodeSpace(e.BeforeActionID).empty();
}

std::string normaliseCacheBeforePhrase(std::string_view phrase) {
  const std::string lower = base::TrimLower(phrase);
  std::string out, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      piece += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

bool cacheEntryContextMatches(const CacheEntry& a, const CacheEntry& b) {
  if (!cacheEntryIsContextual(a) || !cacheEntryIsContextual(b)) return false;
  if (base::TrimUnicodeSpace(a.BeforeActionID) != base::TrimUnicodeSpace(b.BeforeActionID)) return false;
  return normaliseCacheBeforePhrase(a.BeforePhrase) == normaliseCacheBeforePhrase(b.BeforePhrase);
}

bool cacheEntriesShareContext(const CacheEntry& a, const CacheEntry& b) {
  const bool ca = cacheEntryIsContextual(a), cb = cacheEntryIsContextual(b);
  if (ca != cb) return false;
  if (!ca) return true;
  return cacheEntryContextMatches(a, b);
}

bool cacheEntryMatchesUpdateTarget(const CacheEntry& e, const CacheEntry& t,
                                   std::string_view original_phrase) {
  if (base::TrimUnicodeSpace(e.Phrase) != base::TrimUnicodeSpace(original_phrase)) return false;
  if (!cacheEntryIsContextual(t)) return !cacheEntryIsContextual(e);
  return cacheEntryContextMatches(e, t);
}

bool cacheEntryMatchesTarget(const CacheEntry& e, const CacheEntry& t) {
  return cacheEntryMatchesUpdateTarget(e, t, t.Phrase);
}

namespace {

// The alias siblings of an entry: same non-empty alias group, same context.
bool isAliasSibling(const CacheEntry& e, const CacheEntry& of) {
  return !of.AliasGroup.empty() && e.AliasGroup == of.AliasGroup && cacheEntriesShareContext(e, of);
}

// A plain, exact-phrase entry made from the user's edit of `existing`.
CacheEntry exactUserEditedCacheEntry(const CacheEntry& existing, const CacheEntry& edited,
                                     const base::Time& now) {
  CacheEntry n;
  n.EntryID = existing.EntryID;
  n.Phrase = base::TrimUnicodeSpace(edited.Phrase).empty() ? existing.Phrase : edited.Phrase;
  n.Action = edited.Action;
  n.ActionType = edited.ActionType;
  n.Source = "learned";
  n.EntryKind = "primary";
  n.BindingSetID = existing.BindingSetID;
  n.Confidence = edited.Confidence;
  n.TTSText = edited.TTSText;
  n.GenericTTSText = edited.GenericTTSText;
  n.SpeechLocale = edited.SpeechLocale;
  n.ResponseLocale = edited.ResponseLocale;
  n.InputPolicyID = edited.InputPolicyID;
  n.OutputPolicyID = edited.OutputPolicyID;
  n.ProducerPolicyID = edited.ProducerPolicyID;
  n.HitCount = existing.HitCount;
  n.LastHitAt = existing.LastHitAt;
  n.CreatedAt = existing.CreatedAt;
  n.UpdatedAt = now;
  n.TranslationFingerprint = edited.TranslationFingerprint;
  return n;
}


}  // namespace

// ---- The service ----

CacheService::CacheService(std::shared_ptr<CommandAccount> account, base::Clock* clock)
    : account_(std::move(account)), clock_(clock ? *clock : base::SystemClock()) {}

void CacheService::Wire(std::shared_ptr<resolver::FastTrackResolver> resolver,
                        std::shared_ptr<resolver::CacheRebuilder> rebuilder,
                        std::shared_ptr<resolver::CacheStore> store) {
  std::lock_guard lk(mu_);
  wiring_ = Wiring{std::move(resolver), std::move(rebuilder), std::move(store)};
}

void CacheService::SetGuidedCommandDisarmer(std::function<void(const std::string&)> disarm) {
  std::lock_guard lk(mu_);
  disarm_ = std::move(disarm);
}

CacheService::Wiring CacheService::wiring() {
  std::lock_guard lk(mu_);
  return wiring_;
}

base::Result<CacheFile> CacheService::loadCache(const Wiring& w, const CacheOwnerScope& s) {
  if (w.coordinated()) return w.resolver->ReadCache(s);
  if (w.store) return w.store->Load(s);
  return CacheFile{};
}

base::Error CacheService::mutateCache(const Wiring& w, const CacheOwnerScope& s,
                                      const std::function<base::Error(CacheFile&)>& mutation) {
  if (w.coordinated()) return w.resolver->MutateCache(s, mutation).err;
  if (!w.store) return {};
  CacheFile file = TRY(w.store->Load(s));
  TRY(mutation(file));
  TRY(w.store->Save(s, file));
  if (w.resolver) w.resolver->ReplaceLoadedCache(s, file);
  return {};
}

base::Result<StarterCacheStatus> CacheService::GetStarterCacheStatus(
    const std::string& profile_id, const std::string& binding_set_id) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  resolver::StarterCacheSummary summary;
  if (w.coordinated()) {
    summary = TRY(w.resolver->ReadDurableStarterSummary(a.scope, binding_set_id));
  } else if (w.store) {
    const CacheFile file = TRY(w.store->Load(a.scope));
    summary = resolver::SummarizeStarterCache(&file, binding_set_id);
  }
  if (!a.stillCurrent(account_.get())) return base::Fail(errCacheOperationAuthorityChanged());
  StarterCacheStatus status{summary.Count, ""};
  if (!summary.ExpiresAt.IsZero()) status.ExpiresAt = base::FormatRFC3339(summary.ExpiresAt);
  return status;
}

base::Result<std::vector<CacheEntry>> CacheService::GetCacheEntries(const std::string& profile_id) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  if (!w.store) return std::vector<CacheEntry>{};
  CacheFile file = TRY(loadCache(w, a.scope));
  if (!a.stillCurrent(account_.get())) return base::Fail(errCacheOperationAuthorityChanged());
  return std::move(file.Entries);
}

base::Result<CacheStats> CacheService::GetCacheStats(const std::string& profile_id) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  if (!w.store) return CacheStats{};
  const CacheFile file = TRY(loadCache(w, a.scope));
  if (!a.stillCurrent(account_.get())) return base::Fail(errCacheOperationAuthorityChanged());
  CacheStats stats;
  stats.EntryCount = static_cast<int64_t>(file.Entries.size());
  stats.ContextHash = file.ContextHash;
  for (const CacheEntry& e : file.Entries) stats.Stale = stats.Stale || e.Stale;
  return stats;
}

resolver::RebuildStatus CacheService::GetRebuildStatus(const std::string& profile_id) {
  resolver::RebuildStatus idle;
  idle.ProfileID = profile_id;
  auto a = captureCacheOperationAuthority(account_.get(), profile_id);
  const Wiring w = wiring();
  if (!a || !w.rebuilder) return idle;
  resolver::RebuildStatus status = w.rebuilder->Status(a->scope);
  if (!a->stillCurrent(account_.get())) return idle;
  return status;
}

base::Error CacheService::DeleteCacheEntry(const std::string& profile_id,
                                           const std::string& phrase) {
  CacheEntry target;
  target.Phrase = phrase;
  return DeleteCacheEntryByKey(profile_id, target);
}

base::Error CacheService::DeleteCacheEntryByKey(const std::string& profile_id,
                                                const CacheEntry& target) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  if (!w.store) return {};
  CacheEntry t = target;
  t.Phrase = base::TrimmedUnicode(t.Phrase);
  if (t.Phrase.empty()) return base::Error::New("phrase required");
  return a.mutateIfCurrent(account_.get(), [&] {
    return mutateCache(w, a.scope, [&](CacheFile& file) -> base::Error {
      std::optional<CacheEntry> first;
      for (const CacheEntry& e : file.Entries) {
        if (cacheEntryMatchesTarget(e, t)) {
          first = e;
          break;
        }
      }
      std::vector<CacheEntry> kept;
      for (CacheEntry& e : file.Entries) {
        if (cacheEntryMatchesTarget(e, t)) continue;
        if (first && isAliasSibling(e, *first)) continue;
        kept.push_back(std::move(e));
      }
      file.Entries = std::move(kept);
      return {};
    });
  });
}

base::Error CacheService::UpdateCacheEntry(const std::string& profile_id,
                                           const std::string& original_phrase,
                                           const CacheEntry& edited) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  if (!w.store) return {};
  const std::string original = base::TrimmedUnicode(original_phrase);
  if (original.empty()) return base::Error::New("original phrase required");
  resolver::CurrentComposite current;
  if (w.resolver) current = w.resolver->CurrentCompositeForAction(a.scope, edited.Action.str());
  const base::Time now = base::Time::FromTimePoint(clock_.WallNow());
  return a.mutateIfCurrent(account_.get(), [&] {
    return mutateCache(w, a.scope, [&](CacheFile& file) -> base::Error {
      size_t at = file.Entries.size();
      for (size_t i = 0; i < file.Entries.size(); ++i) {
        if (cacheEntryMatchesUpdateTarget(file.Entries[i], edited, original)) {
          at = i;
          break;
        }
      }
      if (at == file.Entries.size()) return base::Error::New("cache entry not found");
      const CacheEntry existing = file.Entries[at];
      CacheEntry n = exactUserEditedCacheEntry(existing, edited, now);
      if (current.ok) {
        n.Composite = current.composite;
        n.CompositeFingerprint = current.fingerprint;
        n.ActionType = "single_action";
      } else if (edited.Action == existing.Action && existing.ActionType == "composite_action" &&
                 existing.Composite) {
        n.Composite = existing.Composite;
        n.CompositeFingerprint = existing.CompositeFingerprint;
        n.ActionType = "composite_action";
        n.Stale = existing.Stale;
      } else if (n.ActionType == "composite_action") {
        n.ActionType = "single_action";
      }
      const std::string folded = base::TrimLower(n.Phrase);
      for (size_t i = 0; i < file.Entries.size(); ++i) {
        const CacheEntry& e = file.Entries[i];
        if (i != at && !cacheEntryIsContextual(e) && base::TrimLower(e.Phrase) == folded) {
          return base::Error::New("edited phrase conflicts with an existing exact command");
        }
      }
      std::vector<CacheEntry> out;
      for (size_t i = 0; i < file.Entries.size(); ++i) {
        if (i == at) {
          out.push_back(n);
        } else if (!isAliasSibling(file.Entries[i], existing)) {
          out.push_back(std::move(file.Entries[i]));
        }
      }
      file.Entries = std::move(out);
      return {};
    });
  });
}

base::Error CacheService::ClearCache(const std::string& profile_id) {
  const Wiring w = wiring();
  if (!w.store) return {};
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  std::function<void(const std::string&)> disarm;
  {
    std::lock_guard lk(mu_);
    disarm = disarm_;
  }
  if (disarm) disarm("unknown_authority");
  return a.mutateIfCurrent(account_.get(), [&] {
    return mutateCache(w, a.scope, [](CacheFile& file) -> base::Error {
      file = CacheFile{};
      return {};
    });
  });
}

base::Error CacheService::RebuildCache(const std::string& profile_id) {
  const cacheOperationAuthority a = TRY(captureCacheOperationAuthority(account_.get(), profile_id));
  const Wiring w = wiring();
  if (!w.rebuilder) return base::Error::New("rebuilder not available");
  std::shared_ptr<CommandAccount> account = account_;
  resolver::RebuildAuthority rebuild = TRY(resolver::NewRebuildAuthority(
      a.accessToken, [a, account] { return a.stillCurrent(account.get()); },
      [a, account](const std::function<base::Error()>& fn) {
        return a.mutateIfCurrent(account.get(), fn);
      }));
  return w.rebuilder->Rebuild(a.scope, rebuild);
}

}  // namespace ombrel::app
