#include "bindings/parsers/ready_or_not_parser.h"

#include <array>
#include <map>
#include <optional>

#include "base/text/regex.h"
#include "base/text/unicode.h"
#include "bindings/parsers/line_reader.h"
#include "bindings/parsers/parser_parts.h"

namespace ombrel::bindings {
namespace {

using Parts2 = std::map<std::string, BindingMap>;  // "keyboard", "mouse"

const base::Regex& readyOrNotActionMappingPattern() {
  static const base::Regex pattern(R"(^\+?ActionMappings=\((.*)\)$)", /*caseless=*/true);
  return pattern;
}

const base::Regex& readyOrNotFieldPattern() {
  static const base::Regex pattern(R"(([A-Za-z]+)=("[^"]*"|[^,)]*))", /*caseless=*/false);
  return pattern;
}

constexpr std::pair<std::string_view, int64_t> readyOrNotMouseButtons[] = {
    {"LEFTMOUSEBUTTON", 1}, {"RIGHTMOUSEBUTTON", 2}, {"MIDDLEMOUSEBUTTON", 3},
    {"THUMBMOUSEBUTTON", 4}, {"THUMBMOUSEBUTTON2", 5},
};

constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"ZERO", "0"}, {"ONE", "1"}, {"TWO", "2"}, {"THREE", "3"}, {"FOUR", "4"},
    {"FIVE", "5"}, {"SIX", "6"}, {"SEVEN", "7"}, {"EIGHT", "8"}, {"NINE", "9"},
    {"NUMPADZERO", "NUMPAD0"}, {"NUMPADONE", "NUMPAD1"}, {"NUMPADTWO", "NUMPAD2"},
    {"NUMPADTHREE", "NUMPAD3"}, {"NUMPADFOUR", "NUMPAD4"}, {"NUMPADFIVE", "NUMPAD5"},
    {"NUMPADSIX", "NUMPAD6"}, {"NUMPADSEVEN", "NUMPAD7"}, {"NUMPADEIGHT", "NUMPAD8"},
    {"NUMPADNINE", "NUMPAD9"}, {"SPACE", "SPACE"}, {"SPACEBAR", "SPACE"},
    {"ENTER", "ENTER"}, {"RETURN", "ENTER"}, {"ESC", "ESC"}, {"ESCAPE", "ESC"},
    {"TAB", "TAB"}, {"PAGEUP", "PAGEUP"}, {"PAGEDOWN", "PAGEDOWN"},
    {"LEFTSHIFT", "LSHIFT"}, {"RIGHTSHIFT", "RSHIFT"}, {"LEFTCTRL", "LCTRL"},
    {"LEFTCONTROL", "LCTRL"}, {"RIGHTCTRL", "RCTRL"}, {"RIGHTCONTROL", "RCTRL"},
    {"LEFTALT", "LALT"}, {"RIGHTALT", "RALT"},
};

constexpr std::pair<std::string_view, std::string_view> readyOrNotActionCategories[] = {
    {"reload", "tactical_weapons"},
    {"openswatcommand", "team_commands"}, {"permanentmarker", "team_commands"},
    {"commandkeyback", "team_commands"},
    {"opentablet", "tactical_interface"}, {"equiptablet", "tactical_interface"},
    {"pushtotalk", "communication"},
    {"interact", "tactical_interaction"}, {"interactyellforcompliance", "tactical_interaction"},
    {"equipflashbang", "tactical_tools"}, {"equipoptiwand", "tactical_tools"},
    {"equipbreachingshotgun", "tactical_tools"}, {"equipdoorwedge", "tactical_tools"},
    {"equipc2charge", "tactical_tools"}, {"dropchemlight", "tactical_tools"},
    {"equippepperspray", "tactical_tools"}, {"equipmultitool", "tactical_tools"},
    {"togglenightvision", "tactical_tools"},
    {"moveforward", "movement"}, {"movebackward", "movement"}, {"moveleft", "movement"},
    {"moveright", "movement"}, {"crouch", "movement"}, {"sprint", "movement"},
};

struct WordRule {
  std::array<std::string_view, 10> words;
  std::string_view category;
};
constexpr WordRule kWordRules[] = {
    {{"swat", "command", "marker", "element"}, "team_commands"},
    {{"voip", "pushtotalk", "voice", "chat"}, "communication"},
    {{"tablet", "hud", "menu"}, "tactical_interface"},
    {{"move", "lean", "walk", "crouch", "jump", "sprint"}, "movement"},
    {{"reload", "weapon", "fire", "melee", "ammo"}, "tactical_weapons"},
    {{"grenade", "tactical", "wedge", "breach", "c2", "tool", "wand", "pepper", "chem", "vision"},
     "tactical_tools"},
    {{"interact"}, "tactical_interaction"},
};

std::map<std::string, std::string> readyOrNotFields(std::string_view inner) {
  std::map<std::string, std::string> fields;
  for (const std::vector<std::string>& m : readyOrNotFieldPattern().FindAll(inner)) {
    std::string value(base::TrimUnicodeSpace(m[2]));
    size_t b = 0, e = value.size();
    while (b < e && value[b] == '"') ++b;
    while (e > b && value[e - 1] == '"') --e;
    fields[base::ToLowerSimple(m[1])] = value.substr(b, e - b);
  }
  return fields;
}

bool Flag(const std::map<std::string, std::string>& fields, const char* name) {
  auto it = fields.find(name);
  return it != fields.end() && base::TrimLower(it->second) == "true";
}

std::optional<std::string> canonicalReadyOrNotKey(const std::string& upper) {
  for (const auto& [name, key] : kKeys) {
    if (upper == name) return std::string(key);
  }
  if (upper.size() == 7 && upper.starts_with("NUMPAD") && upper[6] >= '0' && upper[6] <= '9') {
    return upper;
  }
  if (upper.find("MOUSE") != std::string::npos || upper.starts_with("GAMEPAD_") || upper.empty()) {
    return std::nullopt;
  }
  return upper;
}

std::optional<BindingDef> parseReadyOrNotBinding(const std::map<std::string, std::string>& fields) {
  auto key_field = fields.find("key");
  const std::string key =
      key_field == fields.end() ? std::string() : std::string(base::TrimUnicodeSpace(key_field->second));
  if (key.empty()) return std::nullopt;
  BindingDef def{.ActivationMode = "press"};
  for (auto [flag, modifier] : {std::pair{"bshift", "LSHIFT"}, std::pair{"bctrl", "LCTRL"},
                                std::pair{"balt", "LALT"}, std::pair{"bcmd", "LCMD"}}) {
    if (Flag(fields, flag)) def.Modifiers.emplace_back(modifier);
  }
  const std::string upper = base::ToUpperSimple(key);
  if (upper.starts_with("GAMEPAD_")) return std::nullopt;
  for (const auto& [name, button] : readyOrNotMouseButtons) {
    if (upper == name) {
      def.Type = "mouse";
      def.Button = button;
      return def;
    }
  }
  std::optional<std::string> k = canonicalReadyOrNotKey(upper);
  if (!k) return std::nullopt;
  def.Type = "keyboard";
  def.Key = *k;
  return def;
}

// Trimmed; words separated by runs of white space joined with "_".
std::string normalizeReadyOrNotActionID(std::string_view name) {
  const std::string_view trimmed = base::TrimUnicodeSpace(name);
  std::string id;
  bool gap = false;
  for (base::CodePoint c : base::CodePoints(trimmed)) {
    if (base::IsSpace(c.cp)) {
      gap = true;
      continue;
    }
    if (gap) id += '_';
    gap = false;
    id.append(trimmed.substr(c.offset, c.width));
  }
  return id;
}

std::string readyOrNotActionLookupKey(std::string_view name) {
  std::string key;
  for (base::CodePoint c : base::CodePoints(name)) {
    if (base::IsLetter(c.cp) || base::IsDigit(c.cp)) base::AppendUtf8(key, base::SimpleLower(c.cp));
  }
  return key;
}

base::Result<Parts2> ReadParts(const std::string& path) {
  Parts2 parts{{"keyboard", {}}, {"mouse", {}}};
  bool in_settings = false;
  TRY(forEachLine(path, [&](std::string_view raw) -> base::Error {
    const std::string_view line = base::TrimUnicodeSpace(raw);
    if (line.empty() || line.starts_with(';') || line.starts_with('#')) return {};
    if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
      const std::string section(base::TrimUnicodeSpace(line.substr(1, line.size() - 2)));
      in_settings = base::ToLowerSimple(section) == "/script/engine.inputsettings";
      return {};
    }
    if (!in_settings) return {};
    std::optional<std::vector<std::string>> m = readyOrNotActionMappingPattern().Find(line);
    if (!m) return {};
    const std::map<std::string, std::string> fields = readyOrNotFields((*m)[1]);
    auto name_field = fields.find("actionname");
    const std::string name = name_field == fields.end()
                                 ? std::string()
                                 : std::string(base::TrimUnicodeSpace(name_field->second));
    if (name.empty()) return {};
    std::optional<BindingDef> def = parseReadyOrNotBinding(fields);
    if (!def) return {};
    def->Category = categorizeReadyOrNotAction(name);
    parts[def->Type][normalizeReadyOrNotActionID(name)] = std::move(*def);
    return {};
  }));
  for (const auto& [id, def] : parts["keyboard"]) parts["mouse"].erase(id);
  return parts;
}

}  // namespace

std::string categorizeReadyOrNotAction(std::string_view action_name) {
  const std::string key = readyOrNotActionLookupKey(action_name);
  for (const auto& [name, category] : readyOrNotActionCategories) {
    if (key == name) return std::string(category);
  }
  for (const WordRule& rule : kWordRules) {
    for (std::string_view word : rule.words) {
      if (!word.empty() && key.find(word) != std::string::npos) return std::string(rule.category);
    }
  }
  return "misc";
}

base::Result<BindingMap> readyOrNotInputParser::ParseWithOptions(const std::string& path,
                                                                 const ParseOptions& options) {
  Parts2 parts = TRY(ReadParts(path));
  const std::string s = base::TrimLower(options.InputType);
  if (s.empty() || s == "all") {
    BindingMap all = std::move(parts["keyboard"]);
    all.merge(parts["mouse"]);
    return all;
  }
  if (s == "keyboard" || s == "mouse") return std::move(parts[s]);
  return BindingMap{};
}

base::Result<std::vector<ParsePart>> readyOrNotInputParser::Parts(const std::string& path,
                                                                  const ParseOptions&) {
  return buildParserParts(TRY(ReadParts(path)), {{"keyboard", "Keyboard"}, {"mouse", "Mouse"}});
}

}  // namespace ombrel::bindings
