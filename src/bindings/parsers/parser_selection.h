// Which parser reads a profile's binding file: chosen by the game, the file's format and, for
// two games, whether the file is the game's own binding file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

// The parser kinds GetParser chooses between, in the order of its table.
enum class ParserKind { kNone, kStarCitizen, kReadyOrNot, kEliteDangerous, kJSON, kYAML, kINI };

// The first matching row: Star Citizen XML; Ready or Not's own "Input.ini" (another INI file
// of that game gets none); Elite Dangerous's own ".binds" (another XML file of that game gets
// none); then JSON, YAML and INI for any game; anything else none. The format is compared
// exactly, the game ID trimmed and lower-cased.
ParserKind selectParser(std::string_view game_id, std::string_view path, std::string_view format);

// The parser selectParser names, or null; config_dir is handed to the YAML parser.
std::unique_ptr<Parser> GetParser(std::string_view game_id, std::string_view path,
                                  std::string_view format, const std::string& config_dir);

// Trimmed, lower-cased.
std::string normaliseGameID(std::string_view game_id);
// Trimmed, "\" replaced by "/", lower-cased.
std::string normaliseFilePath(std::string_view path);

bool isEliteDangerousOfficialBindingPath(std::string_view path);
bool isReadyOrNotOfficialBindingPath(std::string_view path);

// The format of a file from its extension, matched with case: ".xml" and ".binds" give "xml",
// ".ini" and ".txt" "ini", ".json" "json", ".yaml" and ".yml" "yaml", anything else "unknown".
std::string formatFromFileName(std::string_view path);

}  // namespace ombrel::bindings
