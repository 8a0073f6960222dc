// Reading a game's XML binding file: at most 32 MiB, well-formed, and without a document type
// declaration, so that entity definitions (and their expansion bombs) never reach the parser.
#pragma once

#include <cstddef>
#include <string>

#include <pugixml.hpp>

#include "base/errors/error.h"

namespace ombrel::bindings {

inline constexpr size_t kMaxXMLBytes = 32 * 1024 * 1024;

// "read file: %w" when the file cannot be read or is too large; "parse XML: %w" when it is not
// well-formed or declares a document type.
base::Error loadXMLFile(const std::string& path, pugi::xml_document& doc);

}  // namespace ombrel::bindings
