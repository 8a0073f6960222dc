// Learned-hit selections: a token per usable learned hit, and the commit that counts the hit
// (and promotes a starter-generated entry) once the pipeline reports the command succeeded.
#include "engine/resolver/learned/learned_selection.h"

#include <atomic>
#include <chrono>

#include "base/text/trim.h"
#include "engine/json/json_records.h"
#include "engine/resolver/cachefile/cache_entry_cleaning.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/learned/cache_lookup_keys.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

constexpr size_t kMaxSelections = 64;
constexpr auto kSelectionLifetime = std::chrono::minutes(5);

bool LearnedOrStarter(std::string_view source) {
  std::string s = base::TrimLower(source);
  return s == "learned" || s == "starter_generated";
}

bool IsStarter(std::string_view source) { return base::EqualFoldSimple(base::TrimUnicodeSpace(source), "starter_generated"); }

}  // namespace

uint64_t NextPrivateCacheSelectionSequence() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

std::string starterMatcherKindFor(const CacheEntry& entry, const std::string& resolution_source) {
  if (!IsStarter(entry.Source)) return {};
  if (base::EqualFoldSimple(base::TrimUnicodeSpace(resolution_source), "proximity")) return "proximity";
  if (base::EqualFoldSimple(base::TrimUnicodeSpace(entry.EntryKind), "duration_template")) return "template";
  return "exact";
}

std::string selectedActionType(const CacheEntry& entry) {
  return entry.Composite ? "composite_action" : entry.ActionType.str();
}

base::Sha256Digest selectedLearnedHitEntryFingerprint(const CacheEntry* entry) {
  if (!entry) return {};
  auto bytes = engine::ToJson(*entry);
  if (!bytes) return {};
  return base::Sha256(*bytes);
}

bool selectedLearnedHitEntryMatches(const CacheEntry* entry, const selectedLearnedHit& s) {
  if (!entry || cacheEntryLookupKey(*entry) != s.lookupKey) return false;
  if (IsStarter(s.entrySource)) {
    std::string_view id = base::TrimUnicodeSpace(s.entryID);
    if (id.empty() || id != base::TrimUnicodeSpace(entry->EntryID)) return false;
  }
  if (entry->Stale || selectedLearnedHitEntryFingerprint(entry) != selectedLearnedHitEntryFingerprint(&s.entry) ||
      base::TrimUnicodeSpace(entry->Action) != s.action) {
    return false;
  }
  if (base::TrimUnicodeSpace(selectedActionType(*entry)) != s.actionType ||
      base::TrimUnicodeSpace(entry->BindingSetID) != base::TrimUnicodeSpace(s.bindingSetID)) {
    return false;
  }
  if (!base::EqualFoldSimple(base::TrimUnicodeSpace(entry->Source), base::TrimUnicodeSpace(s.entrySource)) ||
      !base::EqualFoldSimple(base::TrimUnicodeSpace(entry->PromotionState), base::TrimUnicodeSpace(s.promotionState))) {
    return false;
  }
  if (base::TrimUnicodeSpace(entry->ActionSchemaFingerprint) != base::TrimUnicodeSpace(s.actionSchemaFingerprint) ||
      base::TrimUnicodeSpace(entry->TranslationFingerprint) != base::TrimUnicodeSpace(s.translationFingerprint) ||
      base::TrimUnicodeSpace(entry->BindingScopeFingerprint) != base::TrimUnicodeSpace(s.bindingScopeFingerprint)) {
    return false;
  }
  return LearnedOrStarter(entry->Source);
}

std::optional<engine::PrivateCacheSelection> FastTrackResolver::State::selectedLearnedHitTokenLocked(
    const CacheEntry& entry, const std::string& resolution_source, const std::string& cache_source) {
  if (cacheClosing || !cacheFile || !cacheScope.valid()) return std::nullopt;
  if (!LearnedOrStarter(entry.Source)) return std::nullopt;
  base::WallTime t = now();
  bool starter = IsStarter(entry.Source);
  if (starter && !starterEntryValidForContext(&entry, base::Time::FromTimePoint(t), hashInput)) {
    return std::nullopt;
  }
  if (!cacheEntryMatchesTranslationFingerprint(entry)) return std::nullopt;
  if (!cacheEntryListedLocked(entry)) return std::nullopt;
  if (starter && listedEntriesWithIDLocked(base::TrimUnicodeSpace(entry.EntryID)) != 1) return std::nullopt;

  pruneSelectedLearnedHitsLocked(t);
  engine::PrivateCacheSelection token{NextPrivateCacheSelectionSequence()};
  while (selectedLearnedHits.size() >= kMaxSelections) dropOldestSelectedLearnedHitLocked();
  if (selectedLearnedHits.empty()) {
    selectedLearnedHitsInOrder = true;
  } else if (t < selectedLearnedHits.rbegin()->second.createdAt) {
    selectedLearnedHitsInOrder = false;
  }
  // Made in place: the record holds a whole entry.
  selectedLearnedHit& s = selectedLearnedHits.try_emplace(token.Sequence).first->second;
  s.scope = cacheScope;
  s.cacheLoadEpoch = cacheLoadEpoch;
  s.createdAt = t;
  s.entry = entry;
  // A listed entry's key was made with the index.
  const auto at = static_cast<size_t>(&entry - cacheFile->Entries.data());
  s.lookupKey = at < cacheEntryKeys.size() && !cacheEntryKeys[at].empty() ? cacheEntryKeys[at].str()
                                                                         : cacheEntryLookupKey(entry);
  s.action = entry.Action;
  s.actionType = selectedActionType(entry);
  s.bindingSetID = entry.BindingSetID;
  s.speechLocale = cacheSpeechLocale(entry.SpeechLocale);
  s.entrySource = entry.Source;
  s.entryID = entry.EntryID;
  s.promotionState = entry.PromotionState;
  s.actionSchemaFingerprint = entry.ActionSchemaFingerprint;
  s.translationFingerprint = entry.TranslationFingerprint;
  s.bindingScopeFingerprint = entry.BindingScopeFingerprint;
  s.resolutionSource = resolution_source;
  s.cacheSource = cache_source;
  return token;
}

void FastTrackResolver::State::pruneSelectedLearnedHitsLocked(base::WallTime t) {
  const base::WallTime cutoff = t - kSelectionLifetime;
  if (selectedLearnedHitsInOrder) {
    while (!selectedLearnedHits.empty() && selectedLearnedHits.begin()->second.createdAt <= cutoff) {
      selectedLearnedHits.erase(selectedLearnedHits.begin());
    }
    return;
  }
  std::erase_if(selectedLearnedHits, [&](const auto& kv) { return kv.second.createdAt <= cutoff; });
}

void FastTrackResolver::State::dropOldestSelectedLearnedHitLocked() {
  if (selectedLearnedHitsInOrder) {
    if (!selectedLearnedHits.empty()) selectedLearnedHits.erase(selectedLearnedHits.begin());
    return;
  }
  auto oldest = selectedLearnedHits.end();
  for (auto it = selectedLearnedHits.begin(); it != selectedLearnedHits.end(); ++it) {
    if (oldest == selectedLearnedHits.end() || it->second.createdAt < oldest->second.createdAt) {
      oldest = it;
    }
  }
  if (oldest != selectedLearnedHits.end()) selectedLearnedHits.erase(oldest);
}

bool FastTrackResolver::State::selectedLearnedHitStillCurrentLocked(
    const std::string& profile_id, const std::string& binding_set, const selectedLearnedHit& s,
    const engine::ResolveResult& r) const {
  if (!s.scope.valid() || !(s.scope == cacheScope) || !cacheFile ||
      cacheLoadEpoch != s.cacheLoadEpoch || profileID != s.scope.profileID) {
    return false;
  }
  if (base::TrimUnicodeSpace(profile_id) != s.scope.profileID) return false;
  if (base::TrimUnicodeSpace(r.Action) != base::TrimUnicodeSpace(s.action) ||
      base::TrimUnicodeSpace(r.ActionType) != base::TrimUnicodeSpace(s.actionType) ||
      base::TrimUnicodeSpace(r.Source) != base::TrimUnicodeSpace(s.resolutionSource) ||
      base::TrimUnicodeSpace(r.CacheSource) != base::TrimUnicodeSpace(s.cacheSource) ||
      base::TrimUnicodeSpace(r.CacheEntryID) != base::TrimUnicodeSpace(s.entryID)) {
    return false;
  }
  std::string_view set = base::TrimUnicodeSpace(s.bindingSetID);
  if (!set.empty() && set != resolveActiveBindingSetID(binding_set)) return false;
  if (base::TrimUnicodeSpace(s.translationFingerprint) != translationFingerprintForLocale(s.speechLocale, hashInput)) {
    return false;
  }
  for (const CacheEntry& e : cacheFile->Entries) {
    if (cacheEntryCompositeForAuthority(&e, hashInput).usable && selectedLearnedHitEntryMatches(&e, s)) {
      return true;
    }
  }
  return false;
}

bool FastTrackResolver::CommitSelectedPrivateCacheEntry(const std::string& profile_id,
                                                        const std::string& binding_set_id,
                                                        const engine::ResolveResult& result) {
  if (!result.PrivateCacheSelection) return false;
  if (s_->beginCacheMutation()) return false;
  bool promoted = s_->commitSelectedPrivateCacheEntry(profile_id, binding_set_id, result);
  s_->endCacheMutation();
  return promoted;
}

bool FastTrackResolver::State::commitSelectedPrivateCacheEntry(const std::string& profile_id,
                                                               const std::string& binding_set,
                                                               const engine::ResolveResult& r) {
  std::unique_lock lock(mu);
  pruneSelectedLearnedHitsLocked(now());
  auto it = selectedLearnedHits.find(r.PrivateCacheSelection->Sequence);
  if (it == selectedLearnedHits.end()) return false;
  selectedLearnedHit s = std::move(it->second);
  selectedLearnedHits.erase(it);  // a token is used at most once
  if (!selectedLearnedHitStillCurrentLocked(profile_id, binding_set, s, r) || !cacheWrites) {
    return false;
  }

  bool changed = false, promotion = false;
  base::Time n = base::Time::FromTimePoint(now());
  CacheWriteCoordinator::MutateResult m = cacheWrites->Mutate(s.scope, [&](CacheFile& file) {
    for (CacheEntry& e : file.Entries) {
      if (!selectedLearnedHitEntryMatches(&e, s)) continue;
      e.HitCount += 1;
      e.LastHitAt = n;
      e.UpdatedAt = n;
      if (IsStarter(e.Source)) {
        e.Source = "learned";
        e.PromotionState = "promoted";
        e.ExpiresAt = base::Time();
        promotion = true;
      }
      changed = true;
      return base::Error();
    }
    return base::Error::New("selected learned cache entry is no longer available");
  });
  if (m.err) {
    trackPendingPersistence(s.scope, cacheWrites->currentRevision(s.scope));
    return false;
  }
  if (!changed || !m.record) return false;
  if (s.scope == cacheScope && cacheLoadEpoch == s.cacheLoadEpoch) {
    cacheFile = m.held;
    rebuildCacheIndexLocked();
  }
  selectedLearnedHits.clear();
  return promotion;
}

}  // namespace ombrel::resolver
