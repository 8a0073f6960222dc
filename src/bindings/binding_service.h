// The binding service: a profile's binding sources merged into one map (cached, since it runs
// on the path of every command), the candidate bindings of each action, the effective actions
// and their origins, the bindings hash, and parsing one file for the import screens. No
// operation fails: unknown profiles give empty results, unreadable files contribute nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/crypto/random.h"
#include "bindings/binding_model.h"
#include "bindings/binding_views.h"
#include "bindings/definitions/game_defaults_service.h"
#include "bindings/parsers/parse_result.h"
#include "bindings/profile_data.h"

namespace ombrel::bindings {

using BindingCandidates = std::map<std::string, std::vector<BindingDef>>;

class BindingService {
 public:
  virtual ~BindingService() = default;

  // The merged map, shared with the cache: read-only for every holder.
  virtual std::shared_ptr<const BindingMap> GetActiveBindings(const std::string& profile_id) = 0;
  // Per merged action, its bindings from every source, the winner first.
  virtual BindingCandidates GetActiveBindingCandidates(const std::string& profile_id) = 0;
  virtual void InvalidateCache(const std::string& profile_id) = 0;
  // Never an error: failures travel in the result's Error.
  virtual ParseResult ParseFile(const std::string& path, const std::string& format,
                                const std::string& game_id) = 0;

  // Sorted by action ID.
  virtual std::vector<EffectiveAction> GetScopedEffectiveActions(const std::string& profile_id) = 0;
  virtual std::map<std::string, BindingEntry> GetCategorizedBindings(const std::string& profile_id) = 0;
  virtual std::map<std::string, std::string> GetFlatBindings(const std::string& profile_id) = 0;
  virtual std::vector<BindingActionOrigin> GetBindingActionOrigins(const std::string& profile_id) = 0;
  virtual std::vector<BindingActionOrigin> GetBindingFileActions(const std::string& profile_id,
                                                                 const std::string& path) = 0;

  // 64 lower-case hexadecimal digits; empty for an unknown profile.
  virtual std::string ComputeBindingsHash(const std::string& profile_id) = 0;

  // Sends the file to the AI gateway and keeps the normalised answer as a preview (its ID in
  // the result's PreviewID); nothing is written. A failure of the parse itself (the rate
  // limit, a file too large, the network) travels in the result's Error.
  virtual base::Result<ParseResult> ParseFileLLM(const std::string& path, const std::string& game_id) = 0;
  // Writes the preview as the file's AI-parse snapshot; the profile ID may be blank.
  virtual base::Error CommitLLMParse(const std::string& path, const std::string& game_id,
                                     const std::string& profile_id, const std::string& preview_id) = 0;
  // Forgets every preview not committed yet (at sign-out: they belong to the account that
  // asked for them).
  virtual void DropLLMPreviews() = 0;
};

// The commit that also updates the profile: the update runs after the snapshot is written,
// and when it fails the earlier snapshot comes back byte for byte. Offered by the binding
// service beside BindingService; callers ask for it with dynamic_cast.
class AtomicLLMParseCommitter {
 public:
  virtual ~AtomicLLMParseCommitter() = default;
  // Without an update this is CommitLLMParse.
  virtual base::Error CommitLLMParseWithProfileUpdate(const std::string& path, const std::string& game_id,
                                                      const std::string& profile_id,
                                                      const std::string& preview_id,
                                                      const std::function<base::Error()>& update) = 0;
};

class llmRateLimiter;

struct BindingServiceOptions {
  std::string configDir{};
  std::shared_ptr<GameDefaultsService> defaults{};  // none: no game has defaults
  std::shared_ptr<ProfileLookup> profiles{};        // none: every profile is unknown
  std::function<std::string()> tokenProvider{};     // for AI parsing
  std::string baseURL{};                            // the AI gateway
  std::string appVersion{};                         // sent with AI-parse requests (trimmed)
  // Beside configDir, folders whose files AI parsing never sends (the data-protection key's).
  std::vector<std::string> privateDirs{};
  base::RandomSource* random = nullptr;             // preview IDs; none: the system's
  std::shared_ptr<base::HttpDoer> http{};           // AI parses; none: the process's client
  std::shared_ptr<llmRateLimiter> rateLimiter{};  // none: the process's one limiter
};

// Previews kept at once; a new one beyond this drops the oldest.
inline constexpr size_t kMaxLLMPreviews = 16;

std::shared_ptr<BindingService> NewBindingService(BindingServiceOptions options);

}  // namespace ombrel::bindings
