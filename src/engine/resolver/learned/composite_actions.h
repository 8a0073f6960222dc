// Composite actions (two atomic actions one after the other) in the learned cache. A learned
// entry replays its action long after it was learned, so a composite is pinned to the exact
// definitions of its two children by fingerprints: an entry whose children, delay or child
// bindings changed since, or a plain entry of an action that has since become composite, is
// never used.
//
// Fingerprints are lower-case hexadecimal SHA-256 of compact JSON records in a fixed key order
// (map keys in byte order, "<", ">", "&", U+2028 and U+2029 escaped). They are stored in cache
// files, so these bytes must never change.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/composite_definition.h"
#include "engine/gateway/records/records.h"
#include "engine/records/resolve_result.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/effective_action.h"

namespace ombrel::resolver {

// Two trimmed, non-empty, different child IDs, and a delay that is absent or 0 to 10000 ms.
bool validCompositeDefinition(const engine::CompositeDefinition* definition);

// The fingerprint of a bound, non-composite action: SHA-256 of {"id", "translations" (left out
// when empty), "description", "category", "successive_calls" (normalised), "binding_set_id"
// (left out when empty), "binding"}, texts trimmed. "" without an action, without a binding, or
// for a composite binding.
std::string compositeActionFingerprint(const EffectiveAction* action);

// The fingerprint of a valid composite whose two children both have a fingerprint in
// action_fingerprints (looked up by trimmed ID): SHA-256 of {"actions", "inter_action_delay_ms"
// (300 when absent), "child_fingerprints"}. "" otherwise.
std::string compositeDefinitionFingerprint(
    const engine::CompositeDefinition* definition,
    const std::map<std::string, std::string>& action_fingerprints);

// A profile's usable composites and the fingerprints of its non-composite actions, both keyed
// by the action ID exactly as the action carries it. A composite whose child is missing, is
// itself a composite or has no binding is not usable.
struct CompositeCacheContextResult {
  std::map<std::string, engine::CompositeDefinition> CompositeDefinitions;
  std::map<std::string, std::string> ActionFingerprints;
};
CompositeCacheContextResult CompositeCacheContext(const std::vector<EffectiveAction>& actions);

// Whether a learned rule may be stored, and with which composite. A rule that carries a
// composite is allowed only as a "composite_action" whose composite fingerprints against the
// profile's actions; a rule for an action that is currently composite takes that composite;
// any other rule is allowed unless it claims to be a "composite_action".
struct LearnedRuleComposite {
  std::optional<engine::CompositeDefinition> composite;
  std::string fingerprint;
  bool allowed = false;
};
LearnedRuleComposite learnedRuleComposite(const gateway::NewRule& rule,
                                          const ContextHashInput& input);

// The composite a stored entry may execute now (a copy), and whether the entry may be used at
// all.
struct EntryComposite {
  std::optional<engine::CompositeDefinition> composite;
  bool usable = false;
};
EntryComposite cacheEntryCompositeForAuthority(const CacheEntry* entry,
                                               const ContextHashInput& input);

// The action's current composite in input (a copy) with its fingerprint; ok only when it has
// a non-empty fingerprint. The resolver's CurrentCompositeForAction answers with it for the
// loaded owner.
struct CurrentComposite {
  std::optional<engine::CompositeDefinition> composite;
  std::string fingerprint;
  bool ok = false;
};
CurrentComposite currentCompositeOf(const ContextHashInput& input, std::string_view action_id);

// Makes a matched local result for an action that is currently composite execute as that
// composite: "composite_action" with a copy of the definition. Other results stay as they are.
// The resolver applies it to manual, correction and forgiving manual results.
void decorateWithCurrentComposite(const ContextHashInput& input, engine::ResolveResult& result);

}  // namespace ombrel::resolver
