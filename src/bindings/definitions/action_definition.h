// The action-definition document: a game's actions with their descriptions, categories,
// translations, successive-call policies and either a default input or a composite of two other
// actions. Absent optional values are kept apart from zero values throughout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/json/json_fwd.h"

namespace ombrel::bindings {

// Keys as written in YAML (and in JSON where a game pack embeds a document).
struct DefaultKeyBinding {
  std::string Key{};                      // "key": YAML always; JSON left out when empty
  std::vector<std::string> Modifiers{};   // "modifiers", left out when empty
  std::string Type{};                     // "type": "keyboard" (also empty), "mouse", "vjoy"
  int64_t Button = 0;                     // "button", left out when 0; 0 or less is none
  int64_t DeviceID = 0;                   // "device_id", left out when 0
  std::string Axis{};                     // "axis", left out when empty
  std::string ActivationMode{};           // "activation_mode", left out when empty
  std::optional<int64_t> HoldDuration{};  // "hold_duration" (ms), left out when absent
  bool DoubleTap = false;                 // "double_tap", left out when false

  bool operator==(const DefaultKeyBinding&) const = default;
};

struct DefaultActionDef {
  std::string ID{};                                   // "id", unique in the document
  std::string Type{};                                 // "type": empty or "composite"
  std::vector<std::string> Actions{};                 // "actions": a composite's two children
  std::optional<int64_t> InterActionDelayMs{};        // "inter_action_delay_ms", absent: 300
  std::map<std::string, std::string> Translations{};  // "translations": locale to text
  std::string Description{};                          // "description", always written
  std::string Category{};                             // "category", always written
  std::string SuccessiveCalls{};                      // "successiveCalls"
  std::optional<DefaultKeyBinding> DefaultKey{};      // "default_key"

  bool operator==(const DefaultActionDef&) const = default;
};

struct ActionDefaultMap {
  int64_t SchemaVersion = 0;                // "schema_version": only 1 is accepted
  std::string Game{};                       // "game", left out when empty
  std::string GameVersion{};                // "game_version", left out when empty
  std::vector<DefaultActionDef> Actions{};  // "actions", in document order

  bool operator==(const ActionDefaultMap&) const = default;
};

// One action as shown to the user.
struct ActionSummary {
  std::string ID{};                                   // "id"
  std::map<std::string, std::string> Translations{};  // "translations", left out when empty
  std::string Description{};                          // "description"
  std::string Category{};                             // "category"
  std::string SuccessiveCalls{};                      // "successiveCalls", canonical
  bool HasDefault = false;                            // "hasDefault": a default key or a composite
  std::string DefaultBinding{};                       // "defaultBinding", left out when empty
};

// Limits of reading and validation.
inline constexpr int64_t kMaxDefinitionBytes = 1048576;
inline constexpr int64_t kMaxDefinitionActions = 1000;
inline constexpr int64_t kMaxEffectiveDefinitionActions = 3000;
inline constexpr int64_t kMaxInterActionDelayMs = 10000;
inline constexpr int64_t kMaxHoldDurationMs = 60000;
inline constexpr size_t kMaxTranslationCharacters = 480;

// Records are plain values, so a copy is already deep; an empty translation map stays empty
// (which is how "none" is held).
inline std::vector<DefaultActionDef> cloneDefaultActionDefs(
    const std::vector<DefaultActionDef>& actions) {
  return actions;
}

void WriteJson(base::JsonWriter& w, const DefaultKeyBinding& v);
void WriteJson(base::JsonWriter& w, const DefaultActionDef& v);
void WriteJson(base::JsonWriter& w, const ActionDefaultMap& v);
void WriteJson(base::JsonWriter& w, const ActionSummary& v);

}  // namespace ombrel::bindings
