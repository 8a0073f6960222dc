// The game content of a local or community game, which goes with gateway requests for games the
// server does not ship. The resolver treats it as opaque: it copies it whole (the record is a
// plain value, so a copy shares nothing) and identifies it by the hash of its JSON. It stands
// in for the game library's record until that package lands; the pack is kept as its canonical
// JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/json_fwd.h"

namespace ombrel::resolver {

struct ResolveContent {
  std::string Source{};     // "source": "local" or "community"
  std::string PackageID{};  // "packageId", left out when empty
  std::string ReleaseID{};  // "releaseId", left out when empty
  std::string Digest{};     // "digest", left out when empty
  std::string Pack{};       // "pack": the game pack's canonical JSON
};

// Members in the order above; the pack as its JSON, with the encoder's escapes.
void WriteJson(base::JsonWriter& w, const ResolveContent& v);

// The lower-case hexadecimal SHA-256 of the content's JSON; "" for none; "invalid-content" when
// the content cannot be encoded (a pack that is not JSON).
std::string ContentIdentity(const ResolveContent* content);

// A map from action ID to a JSON value, each value kept as its encoded JSON text.
using JsonValueMap = std::map<std::string, std::string>;

// The request for a resolve-policy snapshot, as far as the resolver fills it.
struct ResolvePolicyRequest {
  std::string GameID{};                       // "game_id"
  std::string SpeechLocale{};                 // "speech_locale"
  std::string ResponseLocale{};               // "response_locale"
  std::string InputContextID{};               // "input_context_id"
  std::optional<ResolveContent> GameContent{};  // "game_content"
  std::optional<JsonValueMap> Bindings{};     // "bindings"
  int64_t LookupCapability = 0;               // "lookup_capability", left out when 0
};

}  // namespace ombrel::resolver
