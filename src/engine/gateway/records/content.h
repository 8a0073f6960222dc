// The game content that goes with gateway requests for games the server does not ship (local
// and community games), and the identities derived from it. Records are plain values: a copy
// shares nothing, and CloneContent is that copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::gamepack {
// The gateway's loose reading of content (absent keys and nulls stay zero; a value of the wrong
// type is an error); the strict reader of pack files is Decode.
base::Error ReadJson(const nlohmann::json& j, ResolveContent& v);
}  // namespace ombrel::gamepack

namespace ombrel::gateway {

// One record with the game library: the pack and its content authority are gamepack's.
using gamepack::Pack;
using gamepack::ResolveContent;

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
