#include "bindings/definitions/definition_rules.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/binding_model.h"

namespace ombrel::bindings {
namespace {

using base::Quote;

bool IsLocale(std::string_view locale) {
  return std::find(kTranslationLocales.begin(), kTranslationLocales.end(), locale) !=
         kTranslationLocales.end();
}

bool PlainTranslationText(std::string_view text) {
  if (!base::IsValidUtf8(text) || !base::IsNormalizedNFC(text)) return false;
  if (base::CodePointCount(text) > kMaxTranslationCharacters) return false;
  for (base::CodePoint c : base::CodePoints(text)) {
    if (base::IsControl(c.cp) || base::IsFormat(c.cp)) return false;
  }
  return true;
}

bool IsBlank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

// Trims the children in place.
base::Error ValidateComposite(DefaultActionDef& a, const std::map<std::string, std::string>& types) {
  const std::string id = Quote(a.ID);
  if (a.DefaultKey) return base::Error::Format("composite action {} cannot define default_key", id);
  if (a.Actions.size() != 2) {
    return base::Error::Format("composite action {} must define exactly two actions", id);
  }
  for (std::string& child : a.Actions) {
    child = std::string(base::TrimUnicodeSpace(child));
    if (child.empty()) return base::Error::Format("composite action {} has an empty child action", id);
    if (child == a.ID) return base::Error::Format("composite action {} cannot reference itself", id);
    auto t = types.find(child);
    if (t != types.end() && t->second == "composite") {
      return base::Error::Format("composite action {} cannot reference composite action {}", id,
                                 Quote(child));
    }
  }
  if (a.Actions[0] == a.Actions[1]) {
    return base::Error::Format("composite action {} must reference two distinct actions", id);
  }
  if (a.InterActionDelayMs &&
      (*a.InterActionDelayMs < 0 || *a.InterActionDelayMs > kMaxInterActionDelayMs)) {
    return base::Error::Format("composite action {} inter_action_delay_ms must be between 0 and {}",
                               id, kMaxInterActionDelayMs);
  }
  return {};
}

base::Error ValidateDefaultKey(const DefaultActionDef& a) {
  const DefaultKeyBinding& k = *a.DefaultKey;
  const std::string id = Quote(a.ID);
  const std::string type = base::TrimLower(k.Type);
  if (type == "vjoy") {
    if (k.DeviceID < 1 || k.DeviceID > 8) {
      return base::Error::Format("action {} vjoy default_key device_id must be between 1 and 8", id);
    }
    if (k.Button <= 0 && IsBlank(k.Axis) && IsBlank(k.Key)) {
      return base::Error::Format("action {} vjoy default_key requires button, axis, or key", id);
    }
  } else if (type == "mouse") {
    if (k.Button > 5) {
      return base::Error::Format("action {} mouse default_key button must be between 1 and 5", id);
    }
    if (k.Button <= 0 && IsBlank(k.Key)) {
      return base::Error::Format("action {} mouse default_key requires button or key", id);
    }
  } else if (type == "keyboard" || type.empty()) {
    if (IsBlank(k.Key)) return base::Error::Format("action {} keyboard default_key requires key", id);
  } else {
    return base::Error::Format("action {} has unsupported default_key type {}", id, Quote(type));
  }
  if (k.HoldDuration && (*k.HoldDuration < 0 || *k.HoldDuration > kMaxHoldDurationMs)) {
    return base::Error::Format("action {} default_key hold_duration must be between 0 and {}", id,
                               kMaxHoldDurationMs);
  }
  return {};
}

}  // namespace

bool validGameID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  });
}

std::map<std::string, std::string> validTranslations(
    std::string_view action_id, const std::map<std::string, std::string>& translations,
    std::vector<std::string>& warnings) {
  std::map<std::string, std::string> kept;
  for (const auto& [locale, text] : translations) {
    const std::string_view trimmed = base::TrimUnicodeSpace(text);
    if (!IsLocale(locale)) {
      warnings.push_back(fmt::format("action {} ignored unknown translation locale {}",
                                     Quote(action_id), Quote(locale)));
    } else if (trimmed.empty()) {
      warnings.push_back(fmt::format("action {} ignored empty translation for locale {}",
                                     Quote(action_id), Quote(locale)));
    } else if (!PlainTranslationText(trimmed)) {
      warnings.push_back(fmt::format("action {} ignored invalid plain-text translation for locale {}",
                                     Quote(action_id), Quote(locale)));
    } else {
      kept.emplace(locale, trimmed);
    }
  }
  return kept;
}

base::Error normaliseAndValidateActions(std::vector<DefaultActionDef>& actions,
                                        std::vector<std::string>& warnings) {
  std::map<std::string, std::string> types;  // identifier to normalised type
  for (size_t n = 0; n < actions.size(); ++n) {
    DefaultActionDef& a = actions[n];
    a.ID = std::string(base::TrimUnicodeSpace(a.ID));
    if (a.ID.empty()) return base::Error::Format("action {} has an empty id", n + 1);
    if (types.contains(a.ID)) return base::Error::Format("duplicate action id {}", Quote(a.ID));
    a.Type = base::TrimLower(a.Type);
    if (!a.Type.empty() && a.Type != "composite") {
      return base::Error::Format("action {} has unsupported type {}", Quote(a.ID), Quote(a.Type));
    }
    types.emplace(a.ID, a.Type);
  }
  for (DefaultActionDef& a : actions) {
    if (a.Category.empty()) a.Category = "uncategorized";
    a.SuccessiveCalls = NormaliseSuccessiveCalls(a.SuccessiveCalls);
    a.Translations = validTranslations(a.ID, a.Translations, warnings);
    if (a.Type == "composite") {
      TRY(ValidateComposite(a, types));
    } else if (!a.Actions.empty() || a.InterActionDelayMs) {
      return base::Error::Format("action {} uses composite fields without type composite",
                                 Quote(a.ID));
    }
  }
  return {};
}

base::Error validateDefinitionDefaultKeys(const std::vector<DefaultActionDef>& actions) {
  for (const DefaultActionDef& a : actions) {
    if (a.DefaultKey) TRY(ValidateDefaultKey(a));
  }
  return {};
}

}  // namespace ombrel::bindings
