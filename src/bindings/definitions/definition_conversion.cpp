#include "bindings/definitions/definition_conversion.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode.h"

namespace ombrel::bindings {
namespace {

std::string TrimUpper(std::string_view s) { return base::ToUpperSimple(base::TrimUnicodeSpace(s)); }

bool IsComposite(const DefaultActionDef& a) { return base::TrimLower(a.Type) == "composite"; }

}  // namespace

std::string normaliseBindingType(std::string_view type) {
  std::string t = base::TrimLower(type);
  return t.empty() ? "keyboard" : t;
}

std::string normaliseActivationMode(std::string_view mode) {
  std::string m = base::TrimLower(mode);
  return m.empty() ? "press" : m;
}

std::vector<std::string> normalizeModifiers(const std::vector<std::string>& modifiers) {
  std::vector<std::string> out;
  for (const std::string& m : modifiers) {
    std::string u = TrimUpper(m);
    if (!u.empty() && std::find(out.begin(), out.end(), u) == out.end()) out.push_back(std::move(u));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string defaultKeyActivationMode(const std::optional<DefaultKeyBinding>& key) {
  if (!key) return "press";
  std::string mode = normaliseActivationMode(key->ActivationMode);
  if (mode != "press" || !base::TrimUnicodeSpace(key->ActivationMode).empty()) return mode;
  if (key->DoubleTap) return "double_tap";
  if (key->HoldDuration && *key->HoldDuration >= 2000) return "long_hold";
  if (key->HoldDuration && *key->HoldDuration > 0) return "hold";
  return "press";
}

int64_t inferredActivationHoldDurationMs(std::string_view mode) {
  return DefaultHoldDurationMs(normaliseActivationMode(mode));
}

BindingDef convertToBindingDef(const DefaultKeyBinding& key, std::string_view category,
                               std::string_view successive_calls) {
  BindingDef def;
  def.SuccessiveCalls = NormaliseSuccessiveCalls(successive_calls);
  def.Modifiers = normalizeModifiers(key.Modifiers);
  const std::string type = base::TrimLower(key.Type);
  if (type == "vjoy") {
    def.Type = "vjoy";
    def.DeviceID = key.DeviceID;
    def.Button = key.Button;
    def.Axis = key.Axis;
    def.Key = key.Key;
  } else if (type == "mouse") {
    def.Type = "mouse";
    def.Button = key.Button;
    def.Key = key.Key;
  } else {
    def.Type = "keyboard";
    def.Key = TrimUpper(key.Key);
  }
  def.Category = category.empty() ? "uncategorized" : std::string(category);
  def.ActivationMode = defaultKeyActivationMode(key);
  def.HoldDurationMs = key.HoldDuration && *key.HoldDuration >= 1
                           ? *key.HoldDuration
                           : inferredActivationHoldDurationMs(def.ActivationMode);
  return def;
}

std::optional<BindingDef> convertDefault(const DefaultActionDef& action) {
  if (IsComposite(action)) {
    BindingDef def;
    def.Category = action.Category;
    def.SuccessiveCalls = NormaliseSuccessiveCalls(action.SuccessiveCalls);
    def.Composite = CompositeDefinition{.Actions = action.Actions,
                                        .InterActionDelayMs = action.InterActionDelayMs};
    return def;
  }
  if (!action.DefaultKey) return std::nullopt;
  return convertToBindingDef(*action.DefaultKey, action.Category, action.SuccessiveCalls);
}

std::vector<ActionSummary> definitionActionSummaries(const std::vector<DefaultActionDef>& actions) {
  std::vector<ActionSummary> out;
  out.reserve(actions.size());
  for (const DefaultActionDef& a : actions) {
    out.push_back(ActionSummary{
        .ID = a.ID,
        .Translations = a.Translations,
        .Description = a.Description,
        .Category = a.Category,
        .SuccessiveCalls = NormaliseSuccessiveCalls(a.SuccessiveCalls),
        .HasDefault = a.DefaultKey.has_value() || IsComposite(a),
        .DefaultBinding = formatActionDefaultBinding(a),
    });
  }
  return out;
}

std::string formatActionDefaultBinding(const DefaultActionDef& action) {
  if (IsComposite(action) && action.Actions.size() == 2) {
    return action.Actions[0] + " \u2192 " + action.Actions[1];
  }
  return formatDefaultBinding(action.DefaultKey);
}

std::string formatDefaultBinding(const std::optional<DefaultKeyBinding>& key) {
  std::string input = formatDefaultBindingInput(key);
  if (input.empty()) return input;
  if (key->DoubleTap) return input + " (double tap)";
  if (key->HoldDuration && *key->HoldDuration > 0) {
    return fmt::format("{} (hold {}ms)", input, *key->HoldDuration);
  }
  std::string mode = defaultKeyActivationMode(key);
  if (mode == "press") return input;
  std::replace(mode.begin(), mode.end(), '_', ' ');
  return fmt::format("{} ({})", input, mode);
}

std::string formatDefaultBindingInput(const std::optional<DefaultKeyBinding>& key) {
  if (!key) return "";
  const std::string type = base::TrimLower(key->Type);
  if (type == "vjoy") {
    const int64_t device = key->DeviceID > 0 ? key->DeviceID : 1;
    if (key->Button > 0) return fmt::format("JOY{}_BUTTON{}", device, key->Button);
    if (!base::TrimUnicodeSpace(key->Axis).empty()) return fmt::format("JOY{}_{}", device, TrimUpper(key->Axis));
    return TrimUpper(key->Key);
  }
  if (type == "mouse") {
    if (key->Button <= 0) return TrimUpper(key->Key);
    return fmt::format("MOUSE{}", key->Button);
  }
  std::string k = TrimUpper(key->Key);
  if (k.empty()) return k;
  std::string out;
  for (const std::string& m : key->Modifiers) {
    std::string u = TrimUpper(m);
    if (u.empty()) continue;
    out += u;
    out += '+';
  }
  return out + k;
}

}  // namespace ombrel::bindings
