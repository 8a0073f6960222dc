// The operations with which other services change or read an owner's learned cache: replacing
// the loaded file, a persisted mutation through the write coordinator, reads, and the context
// snapshot a cache rebuild works against.
#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {

void FastTrackResolver::ReplaceLoadedCache(const CacheOwnerScope& scope,
                                           const std::optional<CacheFile>& file) {
  std::unique_lock lock(s_->mu);
  if (!scope.valid() || !(scope == s_->cacheScope)) return;
  CacheFile next = file ? *file : CacheFile{};
  if (s_->cacheFile) {
    if (next.ContextHash.empty()) next.ContextHash = s_->cacheFile->ContextHash;
    if (next.SemanticGameID.empty()) next.SemanticGameID = s_->cacheFile->SemanticGameID;
    if (next.SemanticScopeVersion == 0) {
      next.SemanticScopeVersion = s_->cacheFile->SemanticScopeVersion;
    }
  }
  s_->cacheFile = std::make_shared<const CacheFile>(std::move(next));
  s_->rebuildCacheIndexLocked();
  s_->selectedLearnedHits.clear();
}

FastTrackResolver::MutateCacheResult FastTrackResolver::MutateCache(
    const CacheOwnerScope& scope, const std::function<base::Error(CacheFile&)>& mutation) {
  if (base::Error err = s_->beginCacheMutation()) return {std::nullopt, err};
  struct Leave {
    State* s;
    ~Leave() { s->endCacheMutation(); }
  } leave{s_.get()};
  if (!s_->cacheWrites) {
    return {std::nullopt, base::Error::New("cache persistence is not available")};
  }
  if (!mutation) return {std::nullopt, base::Error::New("cache mutation required")};

  CacheWriteCoordinator::MutateResult result;
  {
    std::unique_lock lock(s_->mu);
    s_->selectedLearnedHits.clear();
    result = s_->cacheWrites->Mutate(scope, [&](CacheFile& working) -> base::Error {
      TRY(mutation(working));
      // Corrections of the owner's profile keep overriding what the change brought back.
      if (!s_->corrections.empty() &&
          (s_->correctionProfileID.empty() || s_->correctionProfileID == scope.profileID)) {
        working.Entries =
            s_->filterCacheEntriesForCorrectionsLocked(std::move(working.Entries), scope);
      }
      return {};
    });
    if (result.record && scope == s_->cacheScope) {
      s_->cacheFile = result.held;
      s_->rebuildCacheIndexLocked();
    }
  }
  if (result.record && result.err) {
    // Staged but not written: the persistence task retries it.
    s_->trackPendingPersistence(scope, s_->cacheWrites->currentRevision(scope));
  }
  return {std::move(result.record), std::move(result.err)};
}

base::Result<CacheFile> FastTrackResolver::ReadCache(const CacheOwnerScope& scope) {
  if (!s_->cacheWrites) {
    return base::Fail(base::Error::New("cache persistence is not available"));
  }
  CacheWriteCoordinator::LoadResult r = s_->cacheWrites->loadWithRevision(scope);
  if (r.err) return base::Fail(r.err);
  return std::move(r.record);
}

base::Result<StarterCacheSummary> FastTrackResolver::ReadDurableStarterSummary(
    const CacheOwnerScope& scope, const std::string& profile_id) {
  if (!s_->cacheWrites) {
    return base::Fail(base::Error::New("cache persistence is not available"));
  }
  return s_->cacheWrites->LoadDurableStarterSummary(scope, profile_id);
}

std::shared_ptr<CacheWriteCoordinator> FastTrackResolver::CacheWrites() const {
  return s_->cacheWrites;
}

FastTrackResolver::OwnerContext FastTrackResolver::CaptureOwnerContext(
    const CacheOwnerScope& scope) {
  std::shared_lock lock(s_->mu);
  OwnerContext c;
  if (!scope.valid() || !(scope == s_->cacheScope)) return c;
  auto input = std::make_shared<ContextHashInput>(s_->hashInput);
  input->InputPolicyID = s_->inputPolicyID;
  input->OutputPolicyID = s_->outputPolicyID;
  c.active = true;
  c.speechLocale = s_->speechLocale;
  c.responseLocale = s_->responseLocale;
  c.tts.PersonalityID = input->PersonalityID;
  c.tts.GameID = input->GameID;
  c.tts.PersonalityPromptHash = s_->ttsPromptHash;
  c.tts.Provider = s_->ttsProvider;
  c.tts.ResponseLocale = s_->responseLocale;
  c.tts.InputPolicyID = s_->inputPolicyID;
  c.tts.OutputPolicyID = s_->outputPolicyID;
  c.tts.ProducerAuthorityID = s_->ttsProducerAuthorityID;
  c.input = std::move(input);
  return c;
}

}  // namespace ombrel::resolver
