// The game pack and the content authority as records, with their one JSON form. They sit below
// the gateway, which sends the content with its requests and hashes it into identities, so that
// the game library and the gateway hold one record and write it one way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::gamepack {

struct TerminologyEntry {
  std::string Term{};     // "term"
  std::string Meaning{};  // "meaning"

  bool operator==(const TerminologyEntry&) const = default;
};

// Fields in declared order, which is also the member order of the canonical JSON.
struct Pack {
  int64_t SchemaVersion = 0;                          // "schemaVersion": must be 1
  std::string Name{};                                 // "name"
  std::string TargetGame{};                           // "targetGame"
  std::string GameVersion{};                          // "gameVersion"
  std::string Description{};                          // "description"
  std::string PlayerActivity{};                       // "playerActivity"
  std::vector<TerminologyEntry> Terminology{};        // "terminology", [] when empty
  std::string SuggestedWakeWord{};                    // "suggestedWakeWord"
  std::vector<std::string> DefaultConfirmActions{};   // "defaultConfirmActions", [] when empty
  bindings::ActionDefaultMap Definition{};            // "definition"

  bool operator==(const Pack&) const = default;
};

// The content authority of a game the gateway does not ship.
struct ResolveContent {
  std::string Source{};     // "source": "local" or "community"
  std::string PackageID{};  // "packageId", left out when empty
  std::string ReleaseID{};  // "releaseId", left out when empty
  std::string Digest{};     // "digest", left out when empty
  ::ombrel::gamepack::Pack Pack{};  // "pack"

  bool operator==(const ResolveContent&) const = default;
};

// A game made on this machine or installed from the community (its ID begins "local-",
// "community-" or "custom-"): the gateway does not ship it, so its content goes with requests.
bool IsUnshippedGameID(std::string_view id);

// The records' own JSON encoding, for a record nested in a larger document.
void WriteJson(base::JsonWriter& w, const TerminologyEntry& entry);
void WriteJson(base::JsonWriter& w, const Pack& pack);
void WriteJson(base::JsonWriter& w, const ResolveContent& content);

base::Result<std::string> MarshalCanonical(const Pack& pack);
base::Result<std::string> MarshalCanonical(const ResolveContent& content);
// Canonical form of JSON written by base::JsonWriter (which escapes "<", ">", "&", U+2028 and
// U+2029): those escapes are turned back into raw characters, nothing else changes.
std::string canonicalFromEncoded(std::string_view encoded);

}  // namespace ombrel::gamepack
