// The binding service's state. Its lock is a leaf: nothing is called while it is held, and it
// is never held while files are read, parsed or merged.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "bindings/binding_service.h"
#include "bindings/binding_sources.h"
#include "bindings/aiparse/llm_parser.h"
#include "bindings/snapshots/snapshot_store.h"

namespace ombrel::bindings {

// The answer to a parse request built from a map: counts, categories and the map itself.
ParseResult parseResultFromMap(BindingMap map, std::string format, std::string parser_type);

// An AI parse shown to the user and not committed yet.
struct llmPreview {
  std::string filePath{};  // normalised
  std::string gameID{};    // trimmed
  BindingMap bindings{};   // normalised
};

class bindingService final : public BindingService, public AtomicLLMParseCommitter {
 public:
  explicit bindingService(BindingServiceOptions options);

  std::shared_ptr<const BindingMap> GetActiveBindings(const std::string& profile_id) override;
  BindingCandidates GetActiveBindingCandidates(const std::string& profile_id) override;
  void InvalidateCache(const std::string& profile_id) override;
  ParseResult ParseFile(const std::string& path, const std::string& format,
                        const std::string& game_id) override;
  std::vector<EffectiveAction> GetScopedEffectiveActions(const std::string& profile_id) override;
  std::map<std::string, BindingEntry> GetCategorizedBindings(const std::string& profile_id) override;
  std::map<std::string, std::string> GetFlatBindings(const std::string& profile_id) override;
  std::vector<BindingActionOrigin> GetBindingActionOrigins(const std::string& profile_id) override;
  std::vector<BindingActionOrigin> GetBindingFileActions(const std::string& profile_id,
                                                         const std::string& path) override;
  std::string ComputeBindingsHash(const std::string& profile_id) override;
  base::Result<ParseResult> ParseFileLLM(const std::string& path, const std::string& game_id) override;
  base::Error CommitLLMParse(const std::string& path, const std::string& game_id,
                             const std::string& profile_id, const std::string& preview_id) override;
  void DropLLMPreviews() override;
  base::Error CommitLLMParseWithProfileUpdate(const std::string& path, const std::string& game_id,
                                              const std::string& profile_id, const std::string& preview_id,
                                              const std::function<base::Error()>& update) override;

  // A committed AI parse of a file the profile does not contain yet: until the profile names
  // it, GetActiveBindings bypasses the cache.
  void addPendingLLMFile(const std::string& profile_id, const std::string& path);
  // Invalidates every profile that has a binding file with the path (enabled or not).
  void invalidateProfilesForFile(const std::string& path);

  const bindingSnapshotStore& snapshotStore() const { return snapshots; }

 private:
  std::optional<ProfileData> lookup(const std::string& profile_id) const;
  sourceReaders readers() const;
  // True when the cache must be bypassed for this call.
  bool checkPendingLLMFiles(const std::string& profile_id, const std::optional<ProfileData>& profile);
  std::optional<llmPreview> loadPreview(const std::string& path, const std::string& game_id,
                                        const std::string& preview_id);
  base::Error commitLLMParse(const std::string& path, const std::string& game_id,
                             const std::string& profile_id, const std::string& preview_id,
                             const std::function<base::Error()>& update);

  const std::string configDir;
  const std::shared_ptr<GameDefaultsService> defaults;
  const std::shared_ptr<ProfileLookup> profiles;
  const std::function<std::string()> tokenProvider;
  const std::string appVersion;
  const std::string baseURL;
  const bindingSnapshotStore snapshots;
  const std::vector<std::string> privateDirs;
  base::RandomSource* const random;
  const std::shared_ptr<base::HttpDoer> http;
  const std::shared_ptr<llmRateLimiter> rateLimiter;

  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const BindingMap>> cache;
  std::map<std::string, std::set<std::string>> pendingLLMFilesByProfile;
  std::map<std::string, llmPreview> llmPreviews;
  std::deque<std::string> llmPreviewOrder;  // oldest first
};

}  // namespace ombrel::bindings
