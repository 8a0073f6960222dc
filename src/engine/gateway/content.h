// The game content that goes with gateway requests for games the server does not ship (local
// and community games), and the identities derived from it. Records are plain values: a copy
// shares nothing, and CloneContent is that copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::gateway {

struct PackTerm {
  std::string Term{};     // "term"
  std::string Meaning{};  // "meaning"

  friend bool operator==(const PackTerm&, const PackTerm&) = default;
};

// The default key of an action in a game's action-default map.
struct PackDefaultKey {
  std::string Key{};                      // "key"
  std::vector<std::string> Modifiers{};   // "modifiers", left out when empty
  std::string Type{};                     // "type", left out when empty
  std::string Button{};                   // "button", left out when empty
  std::string DeviceID{};                 // "device_id", left out when empty
  std::string Axis{};                     // "axis", left out when empty
  std::string ActivationMode{};           // "activation_mode", left out when empty
  std::optional<int64_t> HoldDuration{};  // "hold_duration", left out when absent
  bool DoubleTap = false;                 // "double_tap", left out when false

  friend bool operator==(const PackDefaultKey&, const PackDefaultKey&) = default;
};

struct PackAction {
  std::string ID{};                                   // "id"
  std::string Type{};                                 // "type"
  std::vector<std::string> Actions{};                 // "actions": child action IDs, left out when empty
  std::optional<int64_t> InterActionDelayMs{};        // "inter_action_delay_ms", left out when absent
  std::map<std::string, std::string> Translations{};  // "translations", left out when empty
  std::string Description{};                          // "description", left out when empty
  std::string Category{};                             // "category", left out when empty
  std::string SuccessiveCalls{};                      // "successiveCalls", left out when empty
  std::optional<PackDefaultKey> DefaultKey{};         // "default_key", left out when absent

  friend bool operator==(const PackAction&, const PackAction&) = default;
};

// The game's action-default map.
struct PackDefinition {
  int64_t SchemaVersion = 0;          // "schema_version"
  std::string Game{};                 // "game"
  std::string GameVersion{};          // "game_version"
  std::vector<PackAction> Actions{};  // "actions", [] when empty

  friend bool operator==(const PackDefinition&, const PackDefinition&) = default;
};

struct Pack {
  int64_t SchemaVersion = 0;                        // "schemaVersion"
  std::string Name{};                               // "name"
  std::string TargetGame{};                         // "targetGame"
  std::string GameVersion{};                        // "gameVersion"
  std::string Description{};                        // "description"
  std::string PlayerActivity{};                     // "playerActivity"
  std::vector<PackTerm> Terminology{};              // "terminology", [] when empty
  std::string SuggestedWakeWord{};                  // "suggestedWakeWord"
  std::vector<std::string> DefaultConfirmActions{};  // "defaultConfirmActions", [] when empty
  PackDefinition Definition{};                      // "definition"

  friend bool operator==(const Pack&, const Pack&) = default;
};

struct ResolveContent {
  std::string Source{};     // "source": "local" or "community"
  std::string PackageID{};  // "packageId", left out when empty
  std::string ReleaseID{};  // "releaseId", left out when empty
  std::string Digest{};     // "digest", left out when empty
  ::ombrel::gateway::Pack Pack{};  // "pack"

  friend bool operator==(const ResolveContent&, const ResolveContent&) = default;
};

void WriteJson(base::JsonWriter& w, const Pack& v);
void WriteJson(base::JsonWriter& w, const ResolveContent& v);
// Absent keys and nulls stay zero; a value of the wrong type is an error.
base::Error ReadJson(const nlohmann::json& j, ResolveContent& v);

// Lower-case hexadecimal SHA-256 of the content's standard JSON; "" for none;
// "invalid-content" when it cannot be encoded.
std::string ContentIdentity(const ResolveContent* content);
inline std::string ContentIdentity(const std::optional<ResolveContent>& content) {
  return ContentIdentity(content ? &*content : nullptr);
}

// A copy that shares no part with the original.
std::optional<ResolveContent> CloneContent(const ResolveContent* content);
inline std::optional<ResolveContent> CloneContent(const std::optional<ResolveContent>& content) {
  return CloneContent(content ? &*content : nullptr);
}

}  // namespace ombrel::gateway
