// The context a profile's learned cache belongs to, and the hashes that tie a cache file to it.
// The voice engine service builds a ContextHashInput at every cache load; the resolver keeps
// it whole until the next load and reads it to decide which learned entries still mean what
// they meant.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/records/composite_definition.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/records/resolve_records.h"

namespace ombrel::resolver {

struct ContextHashInput {
  std::string ProfileID{};
  std::string GameID{};
  // Content of a game the gateway does not ship (local and community games).
  std::optional<gateway::ResolveContent> GameContent{};
  // The gateway bindings map for the selected speech locale; only with GameContent.
  std::optional<gateway::JsonValueMap> ContentBindings{};
  std::string PersonalityID{};
  std::string ActiveSetID{};
  std::string BindingsHash{};
  // Fingerprints of the profile's starter-command request; empty when it cannot be built.
  std::string SemanticGameFingerprint{};
  std::string ActionSchemaFingerprint{};
  std::string BindingScopeFingerprint{};
  // The actions with an active binding; none when the caller knows nothing of bindings. An
  // empty set means that nothing is bound.
  std::optional<std::set<std::string>> AvailableActionIDs{};
  std::map<std::string, std::string> TranslationFingerprints{};  // catalogue locale to text
  // From CompositeCacheContext: the usable composites and the fingerprints of the
  // non-composite actions, by action ID.
  std::map<std::string, engine::CompositeDefinition> CompositeDefinitions{};
  std::map<std::string, std::string> ActionFingerprints{};
  // The policy a rebuild works under; empty in the resolver's own input.
  std::string InputPolicyID{};
  std::string OutputPolicyID{};
  std::vector<std::string> ProducerPolicyIDs{};  // nothing fills it

  friend bool operator==(const ContextHashInput&, const ContextHashInput&) = default;
};

// Hashes the context a cache file was validated against.
class ContextHasher {
 public:
  virtual ~ContextHasher() = default;
  virtual std::string Compute(const ContextHashInput& input) const = 0;
};

// SHA-256 over "semantic-action-cache-v2|", the profile ID, "|", the game ID and, only with game
// content, "|" and the content identity; the IDs untrimmed. Lower-case hexadecimal.
class SHA256ContextHasher : public ContextHasher {
 public:
  std::string Compute(const ContextHashInput& input) const override;
};

// The hash of files that predate the game scope: SHA-256 over the profile ID, game ID,
// personality ID, active binding-set ID and bindings hash joined by "|".
std::string legacyContextHash(const ContextHashInput& input);

}  // namespace ombrel::resolver
