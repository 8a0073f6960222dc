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

#include "bindings/binding_model.h"
#include "bindings/binding_views.h"
#include "bindings/game_defaults_service.h"
#include "bindings/parse_result.h"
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
};

struct BindingServiceOptions {
  std::string configDir{};
  std::shared_ptr<GameDefaultsService> defaults{};  // none: no game has defaults
  std::shared_ptr<ProfileLookup> profiles{};        // none: every profile is unknown
  std::function<std::string()> tokenProvider{};     // for AI parsing
  std::string baseURL{};                            // the AI gateway
  std::string appVersion{};                         // sent with AI-parse requests (trimmed)
};

std::shared_ptr<BindingService> NewBindingService(BindingServiceOptions options);

}  // namespace ombrel::bindings
