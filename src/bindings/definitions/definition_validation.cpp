#include "bindings/definitions/definition_validation.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_rules.h"

namespace ombrel::bindings {
namespace {

using base::Quote;

constexpr std::array<std::string_view, 19> kActivationModes = {
    "",       "tap",          "press",       "hold",
    "long_hold", "double_tap", "double_tap_nonblocking", "smart_toggle",
    "hold_no_retrigger", "hold_toggle", "all", "delayed_press_quicker",
    "delayed_hold_no_retrigger", "delayed_press", "delayed_hold", "delayed_press_medium",
    "delayed_press_long", "delayed_hold_long", "release"};
constexpr std::array<std::string_view, 12> kModifiers = {
    "LALT", "RALT", "LCTRL", "RCTRL", "LSHIFT", "RSHIFT", "LWIN", "RWIN", "ALT", "CTRL", "SHIFT", "WIN"};
constexpr std::array<std::string_view, 9> kAxes = {"",     "x",    "y",      "z",   "rotx",
                                                   "roty", "rotz", "slider", "dial"};
constexpr std::array<std::string_view, 4> kInputTypes = {"", "keyboard", "mouse", "vjoy"};
constexpr std::array<std::string_view, 4> kPolicies = {"", "allow", "avoid", "conditional"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Valid UTF-8 without NUL, at most limit bytes.
bool MetadataText(std::string_view s, size_t limit) {
  return s.size() <= limit && base::IsValidUtf8(s) && s.find('\0') == std::string_view::npos;
}

base::Error ValidateAction(const DefaultActionDef& a) {
  const std::string id = Quote(a.ID);
  if (!MetadataText(a.Description, 2048) || !MetadataText(a.Category, 120)) {
    return base::Error::Format("action {} has invalid metadata", id);
  }
  if (!a.Type.empty() && a.Type != "composite") {
    return base::Error::Format("action {} has invalid type", id);
  }
  if (!OneOf(kPolicies, a.SuccessiveCalls)) {
    return base::Error::Format("action {} has invalid successiveCalls", id);
  }
  for (const auto& [locale, text] : a.Translations) {
    if (!publicText(text, 1920, true) || base::CodePointCount(text) > kMaxTranslationCharacters) {
      return base::Error::Format("action {} has invalid translation text", id);
    }
  }
  std::vector<std::string> warnings;
  (void)validTranslations(a.ID, a.Translations, warnings);
  if (!warnings.empty()) {
    return base::Error::Format("action {} has invalid translations: {}", id,
                               fmt::join(warnings, "; "));
  }
  return base::Wrapf(validatePublicDefault(a.DefaultKey), "action {}", id);
}

}  // namespace

bool publicText(std::string_view text, size_t byte_limit, bool must_trim) {
  if (text.size() > byte_limit || !base::IsValidUtf8(text)) return false;
  if (must_trim && (text.empty() || base::TrimUnicodeSpace(text) != text)) return false;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsControl(c.cp) || base::IsFormat(c.cp)) return false;
  }
  return true;
}

base::Error validatePublicDefault(const std::optional<DefaultKeyBinding>& key) {
  if (!key) return {};
  const DefaultKeyBinding& k = *key;
  if (!publicText(k.Key, 120, false) || !OneOf(kInputTypes, k.Type)) {
    return base::Error::New("invalid default_key input type or key");
  }
  if (k.Button < 0 || k.Button > 128 || k.DeviceID < 0 || k.DeviceID > 8) {
    return base::Error::New("default_key button or device_id out of bounds");
  }
  if (!OneOf(kAxes, k.Axis)) return base::Error::New("invalid default_key axis");
  if (k.Type == "mouse" && (k.DeviceID != 0 || !k.Axis.empty())) {
    return base::Error::New("mouse default_key cannot contain vjoy fields");
  }
  if ((k.Type.empty() || k.Type == "keyboard") &&
      (k.Button != 0 || k.DeviceID != 0 || !k.Axis.empty())) {
    return base::Error::New("keyboard default_key cannot contain mouse or vjoy fields");
  }
  if (!OneOf(kActivationModes, k.ActivationMode)) {
    return base::Error::New("invalid default_key activation_mode");
  }
  if (k.Modifiers.size() > 8) return base::Error::New("too many default_key modifiers");
  std::set<std::string_view> seen;
  for (const std::string& m : k.Modifiers) {
    if (!OneOf(kModifiers, m) || !seen.insert(m).second) {
      return base::Error::Format("invalid or duplicate default_key modifier {}", Quote(m));
    }
  }
  return {};
}

base::Error validateSafeDefinition(const ActionDefaultMap& doc, int64_t action_limit) {
  if (doc.SchemaVersion != 1 || static_cast<int64_t>(doc.Actions.size()) > action_limit) {
    return base::Error::Format("definition requires schema_version 1 and at most {} actions",
                               action_limit);
  }
  if (!MetadataText(doc.Game, 120) || !MetadataText(doc.GameVersion, 120)) {
    return base::Error::New("invalid definition game metadata");
  }
  std::set<std::string_view> ids;
  for (const DefaultActionDef& a : doc.Actions) {
    if (!publicText(a.ID, 160, true) || !ids.insert(a.ID).second) {
      return base::Error::Format("invalid or duplicate action id {}", Quote(a.ID));
    }
    TRY(ValidateAction(a));
  }
  for (const DefaultActionDef& a : doc.Actions) {
    for (const std::string& child : a.Actions) {
      if (!ids.contains(child)) {
        return base::Error::Format("action {} references missing action {}", Quote(a.ID),
                                   Quote(child));
      }
    }
  }
  std::vector<DefaultActionDef> copy = cloneDefaultActionDefs(doc.Actions);
  return normaliseAndCheckActions(copy);
}

base::Error ValidatePublicDefinition(const ActionDefaultMap& doc) {
  return validateSafeDefinition(doc, kMaxDefinitionActions);
}

base::Error ValidateRuntimeDefinition(const ActionDefaultMap& doc) {
  return validateSafeDefinition(doc, kMaxEffectiveDefinitionActions);
}

base::Result<std::vector<DefaultActionDef>> parseEffectiveDefinitionContent(
    std::string_view game_id, std::string_view content) {
  DefinitionContent parsed =
      TRY(parseDefinitionContentLimit(game_id, content, kMaxEffectiveDefinitionActions));
  ActionDefaultMap doc{.SchemaVersion = 1, .Game = std::string(game_id),
                       .Actions = std::move(parsed.normalised)};
  TRY(ValidateRuntimeDefinition(doc));
  return std::move(doc.Actions);
}

}  // namespace ombrel::bindings
