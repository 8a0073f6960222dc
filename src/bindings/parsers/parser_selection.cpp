#include "bindings/parsers/parser_selection.h"

#include "base/text/unicode.h"
#include "bindings/parsers/elite_dangerous_parser.h"
#include "bindings/parsers/ini_parser.h"
#include "bindings/parsers/json_parser.h"
#include "bindings/parsers/ready_or_not_parser.h"
#include "bindings/parsers/star_citizen_parser.h"
#include "bindings/parsers/yaml_parser.h"

namespace ombrel::bindings {

std::string normaliseGameID(std::string_view game_id) { return base::TrimLower(game_id); }

std::string normaliseFilePath(std::string_view path) {
  std::string out = base::TrimLower(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool isEliteDangerousOfficialBindingPath(std::string_view path) {
  const std::string p = normaliseFilePath(path);
  return p.ends_with(".binds") &&
         p.find("/frontier developments/elite dangerous/options/bindings/") != std::string::npos;
}

bool isReadyOrNotOfficialBindingPath(std::string_view path) {
  const std::string p = normaliseFilePath(path);
  const size_t slash = p.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  return last == "input.ini" && (p.find("/readyornot/saved/config/windows/") != std::string::npos ||
                                 p.find("/readyornot/saved/config/windowsnoeditor/") !=
                                     std::string::npos);
}

std::string formatFromFileName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "unknown";
  const std::string_view ext = name.substr(dot);
  if (ext == ".xml" || ext == ".binds") return "xml";
  if (ext == ".ini" || ext == ".txt") return "ini";
  if (ext == ".json") return "json";
  if (ext == ".yaml" || ext == ".yml") return "yaml";
  return "unknown";
}

ParserKind selectParser(std::string_view game_id, std::string_view path, std::string_view format) {
  const std::string game = normaliseGameID(game_id);
  if ((game == "starcitizen" || game == "star-citizen") && format == "xml") {
    return ParserKind::kStarCitizen;
  }
  if (game == "ready-or-not" && format == "ini") {
    return isReadyOrNotOfficialBindingPath(path) ? ParserKind::kReadyOrNot : ParserKind::kNone;
  }
  if (game == "elite-dangerous" && format == "xml") {
    return isEliteDangerousOfficialBindingPath(path) ? ParserKind::kEliteDangerous
                                                     : ParserKind::kNone;
  }
  if (format == "json") return ParserKind::kJSON;
  if (format == "yaml") return ParserKind::kYAML;
  if (format == "ini") return ParserKind::kINI;
  return ParserKind::kNone;
}

std::unique_ptr<Parser> GetParser(std::string_view game_id, std::string_view path,
                                  std::string_view format, const std::string& config_dir) {
  switch (selectParser(game_id, path, format)) {
    case ParserKind::kStarCitizen: return std::make_unique<scXMLParser>();
    case ParserKind::kReadyOrNot: return std::make_unique<readyOrNotInputParser>();
    case ParserKind::kEliteDangerous: return std::make_unique<eliteDangerousParser>();
    case ParserKind::kJSON: return std::make_unique<jsonParser>();
    case ParserKind::kYAML: return std::make_unique<yamlParser>(config_dir);
    case ParserKind::kINI: return std::make_unique<iniParser>();
    case ParserKind::kNone: break;
  }
  return nullptr;
}

}  // namespace ombrel::bindings
