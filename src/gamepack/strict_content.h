// The strict content reader for packs and definition documents: JSON or YAML that must be
// exactly the expected shape (no unknown, duplicate, missing or null fields, no YAML aliases
// or anchors, scalars of the declared kind, bounded size and nesting, valid UTF-8 and paired
// surrogate escapes).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"
#include "gamepack/pack.h"

namespace ombrel::gamepack {

inline constexpr int kMaxContentDepth = 12;

base::Result<Pack> decodePackContent(std::string_view bytes, int64_t limit);
base::Result<bindings::ActionDefaultMap> decodeDefinitionContent(std::string_view bytes,
                                                                 int64_t limit);

}  // namespace ombrel::gamepack
