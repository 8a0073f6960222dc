#include "engine/resolver/learned/composite_actions.h"

#include "base/text/trim.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {


constexpr int64_t kMaxInterActionDelayMs = 10000;
constexpr std::string_view kCompositeActionType = "composite_action";

bool IsCompositeActionType(std::string_view action_type) {
  return base::TrimLower(action_type) == kCompositeActionType;
}

std::string HashOf(base::JsonWriter& w) {
  auto bytes = w.Finish();
  if (!bytes) return "";
  return base::Sha256Hex(*bytes);
}

// The fingerprint of a child, by trimmed ID; "" when it has none.
std::string_view ChildFingerprint(const std::map<std::string, std::string>& fingerprints,
                                  std::string_view id) {
  auto it = fingerprints.find(std::string(base::TrimUnicodeSpace(id)));
  if (it == fingerprints.end()) return {};
  return base::TrimUnicodeSpace(it->second);
}

const engine::CompositeDefinition* CurrentDefinition(const ContextHashInput& input,
                                                     std::string_view action_id) {
  auto it = input.CompositeDefinitions.find(std::string(base::TrimUnicodeSpace(action_id)));
  return it == input.CompositeDefinitions.end() ? nullptr : &it->second;
}

}  // namespace

bool validCompositeDefinition(const engine::CompositeDefinition* definition) {
  if (definition == nullptr || definition->Actions.size() != 2) return false;
  const std::string_view first = base::TrimUnicodeSpace(definition->Actions[0]);
  const std::string_view second = base::TrimUnicodeSpace(definition->Actions[1]);
  if (first.empty() || second.empty() || first == second) return false;
  const auto& delay = definition->InterActionDelayMs;
  return !delay || (*delay >= 0 && *delay <= kMaxInterActionDelayMs);
}

std::string compositeActionFingerprint(const EffectiveAction* action) {
  if (action == nullptr || !action->Binding || action->Binding->Composite) return "";
  base::JsonWriter w;
  w.BeginObject().StringField("id", base::TrimUnicodeSpace(action->ID));
  if (!action->Translations.empty()) {
    w.Key("translations").BeginObject();
    for (const auto& [locale, text] : action->Translations) w.StringField(locale, text);
    w.EndObject();
  }
  w.StringField("description", base::TrimUnicodeSpace(action->Description))
      .StringField("category", base::TrimUnicodeSpace(action->Category))
      .StringField("successive_calls", NormaliseSuccessiveCalls(action->SuccessiveCalls))
      .StringField("binding_set_id", base::TrimUnicodeSpace(action->BindingSetID), base::kOmitEmpty);
  WriteJson(w.Key("binding"), *action->Binding);
  w.EndObject();
  return HashOf(w);
}

std::string compositeDefinitionFingerprint(
    const engine::CompositeDefinition* definition,
    const std::map<std::string, std::string>& action_fingerprints) {
  if (!validCompositeDefinition(definition)) return "";
  std::vector<std::string> ids;
  std::vector<std::string> children;
  for (const std::string& id : definition->Actions) {
    const std::string_view fp = ChildFingerprint(action_fingerprints, id);
    if (fp.empty()) return "";
    ids.emplace_back(base::TrimUnicodeSpace(id));
    children.emplace_back(fp);
  }
  base::JsonWriter w;
  w.BeginObject()
      .StringArrayField("actions", ids)
      .IntField("inter_action_delay_ms",
                definition->InterActionDelayMs.value_or(engine::kDefaultInterActionDelayMs))
      .StringArrayField("child_fingerprints", children)
      .EndObject();
  return HashOf(w);
}

CompositeCacheContextResult CompositeCacheContext(const std::vector<EffectiveAction>& actions) {
  CompositeCacheContextResult result;
  for (const EffectiveAction& action : actions) {
    if (!action.Binding || action.Binding->Composite || base::TrimUnicodeSpace(action.ID).empty()) continue;
    result.ActionFingerprints[action.ID] = compositeActionFingerprint(&action);
  }
  for (const EffectiveAction& action : actions) {
    if (!action.Binding || !action.Binding->Composite || base::TrimUnicodeSpace(action.ID).empty()) continue;
    const engine::CompositeDefinition& composite = *action.Binding->Composite;
    if (!compositeDefinitionFingerprint(&composite, result.ActionFingerprints).empty()) {
      result.CompositeDefinitions[action.ID] = composite;
    }
  }
  return result;
}

LearnedRuleComposite learnedRuleComposite(const gateway::NewRule& rule,
                                          const ContextHashInput& input) {
  LearnedRuleComposite result;
  const bool rule_is_composite = IsCompositeActionType(rule.ActionType);
  if (rule.Composite) {
    result.composite = *rule.Composite;
  } else if (const auto* current = CurrentDefinition(input, rule.ActionID)) {
    result.composite = *current;
  } else {
    result.allowed = !rule_is_composite;
    return result;
  }
  result.fingerprint = compositeDefinitionFingerprint(&*result.composite, input.ActionFingerprints);
  result.allowed = !result.fingerprint.empty() && (!rule.Composite || rule_is_composite);
  return result;
}

EntryComposite cacheEntryCompositeForAuthority(const CacheEntry* entry,
                                               const ContextHashInput& input) {
  if (entry == nullptr) return {};
  const engine::CompositeDefinition* current = CurrentDefinition(input, entry->Action);
  if (!entry->Composite) {
    // An action that became composite after the entry was learned must not run as a plain
    // action.
    if (current != nullptr || IsCompositeActionType(entry->ActionType)) return {};
    return {std::nullopt, true};
  }
  const engine::CompositeDefinition* candidate = current;
  if (candidate == nullptr) {
    if (!IsCompositeActionType(entry->ActionType)) return {};
    candidate = &*entry->Composite;
  }
  const std::string fp = compositeDefinitionFingerprint(candidate, input.ActionFingerprints);
  if (fp.empty() || fp != base::TrimUnicodeSpace(entry->CompositeFingerprint)) return {};
  return {*candidate, true};
}

CurrentComposite currentCompositeOf(const ContextHashInput& input, std::string_view action_id) {
  const engine::CompositeDefinition* current = CurrentDefinition(input, action_id);
  if (current == nullptr) return {};
  std::string fp = compositeDefinitionFingerprint(current, input.ActionFingerprints);
  if (fp.empty()) return {};
  return {*current, std::move(fp), true};
}

void decorateWithCurrentComposite(const ContextHashInput& input, engine::ResolveResult& result) {
  if (!result.Matched) return;
  CurrentComposite current = currentCompositeOf(input, result.Action);
  if (!current.ok) return;
  result.ActionType = std::string(kCompositeActionType);
  result.Composite = std::move(current.composite);
}

}  // namespace ombrel::resolver
