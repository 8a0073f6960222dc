// The updater's control files and messages (result files, health acknowledgements, session
// messages) are read by the strict reader of base; these are its names in the updater.
#pragma once

#include "base/formats/strict_json.h"

namespace ombrel::update {

inline base::Result<std::string> readBoundedControlFile(const std::filesystem::path& path) {
  return base::ReadBoundedControlFile(path);
}
// (bytes, schema): the decoded value, or why it is refused.
inline constexpr auto decodeStrictControlJSON = &base::ParseStrictControlJson;
inline base::Error rejectDuplicateJSONKeys(std::string_view bytes) {
  return base::RejectDuplicateJsonKeys(bytes);
}

}  // namespace ombrel::update
