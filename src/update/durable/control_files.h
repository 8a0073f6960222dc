// The updater's control files and messages (result files, health acknowledgements, session
// messages) are read by the strict reader of base; these are its names in the updater.
#pragma once

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace ombrel::update {

inline base::Result<std::string> readBoundedControlFile(const std::filesystem::path& path) {
  return base::ReadBoundedControlFile(path);
}
inline base::Result<nlohmann::json> decodeStrictControlJSON(std::string_view bytes,
                                                            const base::StrictSchema& schema) {
  return base::ParseStrictControlJson(bytes, schema);
}
inline base::Error rejectDuplicateJSONKeys(std::string_view bytes) {
  return base::RejectDuplicateJsonKeys(bytes);
}

}  // namespace ombrel::update
