// The shareable game pack: one game's commands as one self-contained document, read strictly
// from JSON or YAML and written as canonical JSON so that it encodes identically every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"
#include "gamepack/record/pack_record.h"

namespace ombrel::gamepack {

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

// A definition document from JSON or YAML (1 MiB), then the runtime definition rules. The
// document is empty when decoding failed.
std::pair<bindings::ActionDefaultMap, base::Error> ParseRuntimeDefinition(std::string_view text);

// A definition document as block YAML, after the public definition rules.
base::Result<std::string> FormatDefinition(int64_t schema_version, std::string_view game,
                                           std::string_view game_version,
                                           const std::vector<bindings::DefaultActionDef>& actions);

}  // namespace ombrel::gamepack
