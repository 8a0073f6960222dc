#include "app/tooling/starter_cache.h"

#include <set>

#include "app/tooling/starter_text.h"
#include "base/text/unicode.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {
namespace {

bool ownProvisionalStarter(const resolver::CacheEntry& e, const std::string& profileID) {
  return e.Source == "starter_generated" && e.ProfileID == profileID &&
         e.PromotionState == "provisional";
}

class StagedAccess final : public StarterCacheAccess {
 public:
  explicit StagedAccess(std::shared_ptr<resolver::FastTrackResolver> r) : r_(std::move(r)) {}
  base::Result<resolver::CacheFile> Read(const resolver::CacheOwnerScope& scope) override {
    return r_->ReadCache(scope);
  }
  base::Error Mutate(const resolver::CacheOwnerScope& scope,
                     const std::function<base::Error(resolver::CacheFile*)>& mutation) override {
    return r_->MutateCache(scope, [&](resolver::CacheFile& f) { return mutation(&f); }).err;
  }
  bool Staged() const override { return true; }

 private:
  std::shared_ptr<resolver::FastTrackResolver> r_;
};

class StoreAccess final : public StarterCacheAccess {
 public:
  explicit StoreAccess(std::shared_ptr<resolver::CacheStore> s) : s_(std::move(s)) {}
  base::Result<resolver::CacheFile> Read(const resolver::CacheOwnerScope& scope) override {
    if (!s_) return resolver::CacheFile{};
    return s_->Load(scope);
  }
  base::Error Mutate(const resolver::CacheOwnerScope& scope,
                     const std::function<base::Error(resolver::CacheFile*)>& mutation) override {
    if (!s_) return base::Error::New("cache store not available");
    base::Result<resolver::CacheFile> file = s_->Load(scope);
    if (!file) return file.error();
    if (base::Error err = mutation(&*file)) return err;
    return s_->Save(scope, *file);
  }
  bool Staged() const override { return false; }

 private:
  std::shared_ptr<resolver::CacheStore> s_;
};

}  // namespace

std::shared_ptr<StarterCacheAccess> NewStarterCacheAccess(
    std::shared_ptr<resolver::FastTrackResolver> resolver,
    std::shared_ptr<resolver::CacheStore> store) {
  if (resolver && resolver->CacheWrites()) return std::make_shared<StagedAccess>(std::move(resolver));
  return std::make_shared<StoreAccess>(std::move(store));
}

std::string starterEntrySpeechLocale(const resolver::CacheEntry& e) {
  return speechlang::Locale(e.SpeechLocale);
}

std::string starterEntryResponseLocale(const resolver::CacheEntry& e) {
  return speechlang::Locale(base::TrimUnicodeSpace(e.ResponseLocale).empty() ? e.SpeechLocale
                                                                      : e.ResponseLocale);
}

bool starterEntryMatchesRequest(const std::string& profileID, base::Time now,
                                const resolver::CacheEntry& e, const starterAPIRequest& r) {
  return ownProvisionalStarter(e, profileID) &&
         e.SemanticGameFingerprint == r.SemanticGameFingerprint &&
         e.ActionSchemaFingerprint == r.ActionSchemaFingerprint &&
         e.BindingScopeFingerprint == r.BindingScopeFingerprint &&
         e.GenerationVersion == kStarterGenerationVersion &&
         e.PromptVersion == kStarterPromptVersion && starterEntrySpeechLocale(e) == r.SpeechLocale &&
         starterEntryResponseLocale(e) == r.ResponseLocale && e.InputPolicyID == r.InputPolicyID &&
         e.OutputPolicyID == r.OutputPolicyID && !e.ExpiresAt.IsZero() && now < e.ExpiresAt;
}

StarterGenerationResult starterResultFromValidated(const validatedStarterResponse& v) {
  StarterGenerationResult r;
  r.Status = v.response.Status;
  r.Accepted = static_cast<int64_t>(v.entries.size());
  r.Rejected = knownStarterRejections(v.response.Rejected);
  r.ExpiresAt = base::FormatRFC3339(v.response.ExpiresAt);
  r.GuideEntryID = v.response.GuideEntryID;
  r.ClassifierUsed = v.response.ClassifierUsed;
  return r;
}

base::Error applyStarterEntriesToFile(resolver::CacheFile* file, const std::string& profileID,
                                      const validatedStarterResponse& v,
                                      const starterAPIRequest& request,
                                      StarterGenerationResult& result) {
  if (!file) return base::Error::New("starter cache unavailable");
  std::set<std::string> taken;
  for (const resolver::CacheEntry& e : file->Entries) {
    if (ownProvisionalStarter(e, profileID)) continue;
    if (starterEntrySpeechLocale(e) != request.SpeechLocale ||
        starterEntryResponseLocale(e) != request.ResponseLocale) {
      continue;
    }
    taken.insert(starterPhraseKey(e.Phrase));
  }
  std::vector<resolver::CacheEntry> kept;
  StarterGenerationResult next = result;
  bool dropped = false, guideKept = false;
  for (const resolver::CacheEntry& e : v.entries) {
    if (taken.contains(starterPhraseKey(e.Phrase))) {
      countStarterRejection(next.Rejected, "phrase_collision");
      dropped = true;
      continue;
    }
    if (!next.GuideEntryID.empty() && e.EntryID == next.GuideEntryID) guideKept = true;
    kept.push_back(e);
  }
  if (kept.empty()) return base::Error::New("starter generation produced no valid entries");
  if (dropped) next.Status = "partial";
  next.Accepted = static_cast<int64_t>(kept.size());
  if (!next.GuideEntryID.empty() && !guideKept) {
    if (!next.Rejected.contains("invalid_guide")) countStarterRejection(next.Rejected, "invalid_guide");
    next.GuideEntryID.clear();
    next.Status = "partial";
  }

  std::vector<resolver::CacheEntry> entries;
  for (resolver::CacheEntry& e : file->Entries) {
    if (!ownProvisionalStarter(e, profileID)) entries.push_back(std::move(e));
  }
  for (resolver::CacheEntry& e : kept) entries.push_back(std::move(e));
  file->Entries = std::move(entries);

  resolver::StarterGenerationState g;
  g.ProfileID = profileID;
  g.Status = next.Status;
  g.GuideEntryID = next.GuideEntryID;
  g.GeneratedAt = v.response.GeneratedAt;
  g.ExpiresAt = v.response.ExpiresAt;
  g.SemanticGameFingerprint = request.SemanticGameFingerprint;
  g.ActionSchemaFingerprint = request.ActionSchemaFingerprint;
  g.BindingScopeFingerprint = request.BindingScopeFingerprint;
  g.GenerationVersion = kStarterGenerationVersion;
  g.PromptVersion = kStarterPromptVersion;
  g.InputPolicyID = request.InputPolicyID;
  g.OutputPolicyID = request.OutputPolicyID;
  g.ProducerPolicyID = v.response.ProducerPolicyID;
  g.ClassifierUsed = v.response.ClassifierUsed;
  g.Rejected = next.Rejected;
  file->StarterGeneration = std::move(g);
  result = std::move(next);
  return {};
}

std::optional<StarterGenerationResult> reusableStarterResultFromFile(
    const resolver::CacheFile& file, const std::string& profileID, base::Time now,
    const starterAPIRequest& request, const std::function<bool(const std::string&)>& producerAllowed,
    const std::function<void()>& expiredWithoutHit) {
  if (!file.StarterGeneration) return std::nullopt;
  const resolver::StarterGenerationState& g = *file.StarterGeneration;
  const bool expired = !g.ExpiresAt.IsZero() && !(now < g.ExpiresAt);
  if (expired && expiredWithoutHit) {
    bool hit = false;
    for (const resolver::CacheEntry& e : file.Entries) {
      hit = hit || (e.ProfileID == profileID &&
                    e.SemanticGameFingerprint == g.SemanticGameFingerprint &&
                    e.ActionSchemaFingerprint == g.ActionSchemaFingerprint &&
                    e.BindingScopeFingerprint == g.BindingScopeFingerprint &&
                    e.GenerationVersion == g.GenerationVersion &&
                    e.PromptVersion == g.PromptVersion && e.HitCount > 0);
    }
    if (!hit) expiredWithoutHit();
  }
  const bool describes =
      g.ProfileID == profileID && g.SemanticGameFingerprint == request.SemanticGameFingerprint &&
      g.ActionSchemaFingerprint == request.ActionSchemaFingerprint &&
      g.BindingScopeFingerprint == request.BindingScopeFingerprint &&
      g.InputPolicyID == request.InputPolicyID && g.OutputPolicyID == request.OutputPolicyID &&
      g.GenerationVersion == kStarterGenerationVersion && g.PromptVersion == kStarterPromptVersion &&
      producerAllowed && producerAllowed(g.ProducerPolicyID) && !g.ExpiresAt.IsZero() &&
      now < g.ExpiresAt;
  if (!describes) return std::nullopt;
  std::set<std::string> matching;
  for (const resolver::CacheEntry& e : file.Entries) {
    if (starterEntryMatchesRequest(profileID, now, e, request)) matching.insert(e.EntryID.str());
  }
  if (matching.empty()) return std::nullopt;
  StarterGenerationResult r;
  r.Status = g.Status;
  r.Accepted = static_cast<int64_t>(matching.size());
  r.Rejected = knownStarterRejections(g.Rejected);
  r.ExpiresAt = base::FormatRFC3339(g.ExpiresAt);
  r.GuideEntryID = matching.contains(g.GuideEntryID) ? g.GuideEntryID : "";
  r.Reused = true;
  r.ClassifierUsed = g.ClassifierUsed;
  return r;
}

}  // namespace ombrel::app
