// The shareable game pack: one game's commands as one self-contained document, read strictly
// from JSON or YAML and written as canonical JSON so that it encodes identically every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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
  std::vector<TerminologyEntry> Terminology{};        // "terminology"
  std::string SuggestedWakeWord{};                    // "suggestedWakeWord"
  std::vector<std::string> DefaultConfirmActions{};   // "defaultConfirmActions"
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

inline constexpr int64_t kMaxPackBytes = 262144;
inline constexpr int64_t kMaxRuntimePackBytes = 1048576;
inline constexpr int64_t kMaxFormattedDefinitionBytes = 262144;

// Strict read with the public input limit, then Validate.
base::Result<Pack> Decode(std::string_view bytes);

// The one reader of a pack file, whichever road opens it: a regular file of at most
// kMaxPackBytes ("file too large (262145 bytes > 262144 max)"), with the system's reason alone
// for a failed call ("No such file or directory"); callers add their own context.
base::Result<std::string> ReadPackFile(const std::string& path);
// Validate, then the canonical JSON of the pack.
base::Result<std::string> Encode(const Pack& pack);

base::Error Validate(const Pack& pack);
base::Error ValidateRuntime(const Pack& pack);

// The pack's own JSON encoding, for a pack nested in a larger document.
void WriteJson(base::JsonWriter& w, const Pack& pack);
void WriteJson(base::JsonWriter& w, const ResolveContent& content);

base::Result<std::string> MarshalCanonical(const Pack& pack);
base::Result<std::string> MarshalCanonical(const ResolveContent& content);
// Canonical form of JSON written by base::JsonWriter (which escapes "<", ">", "&", U+2028 and
// U+2029): those escapes are turned back into raw characters, nothing else changes.
std::string canonicalFromEncoded(std::string_view encoded);

// A definition document from JSON or YAML (1 MiB), then the runtime definition rules. The
// document is empty when decoding failed.
std::pair<bindings::ActionDefaultMap, base::Error> ParseRuntimeDefinition(std::string_view text);

// A definition document as block YAML, after the public definition rules.
base::Result<std::string> FormatDefinition(int64_t schema_version, std::string_view game,
                                           std::string_view game_version,
                                           const std::vector<bindings::DefaultActionDef>& actions);

}  // namespace ombrel::gamepack
