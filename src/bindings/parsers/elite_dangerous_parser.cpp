#include "bindings/parsers/elite_dangerous_parser.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text/decimal.h"
#include "base/text/unicode.h"
#include "bindings/parsers/parser_parts.h"
#include "bindings/parsers/xml_file.h"

namespace ombrel::bindings {
namespace {

using Parts3 = std::map<std::string, BindingMap>;  // "keyboard", "mouse", "vjoy"

std::string_view StripPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"end", "END"},           {"esc", "ESC"},           {"tab", "TAB"},
    {"home", "HOME"},         {"minus", "MINUS"},       {"slash", "SLASH"},
    {"space", "SPACE"},       {"comma", "COMMA"},       {"enter", "ENTER"},
    {"delete", "DELETE"},     {"equals", "EQUALS"},     {"escape", "ESC"},
    {"insert", "INSERT"},     {"return", "ENTER"},      {"pageup", "PAGEUP"},
    {"period", "PERIOD"},     {"leftalt", "LALT"},      {"uparrow", "UP"},
    {"leftctrl", "LCTRL"},    {"pagedown", "PAGEDOWN"}, {"rightalt", "RALT"},
    {"backslash", "BACKSLASH"}, {"backspace", "BACKSPACE"}, {"downarrow", "DOWN"},
    {"rightctrl", "RCTRL"},   {"semicolon", "SEMICOLON"}, {"leftarrow", "LEFT"},
    {"leftshift", "LSHIFT"},  {"apostrophe", "APOSTROPHE"}, {"rightarrow", "RIGHT"},
    {"rightshift", "RSHIFT"}, {"leftbracket", "LBRACKET"}, {"leftcontrol", "LCTRL"},
    {"rightbracket", "RBRACKET"}, {"rightcontrol", "RCTRL"},
};

constexpr std::pair<std::string_view, std::string_view> kAxes[] = {
    {"xaxis", "x"},        {"yaxis", "y"},          {"zaxis", "z"},
    {"rxaxis", "rx"},      {"ryaxis", "ry"},        {"rzaxis", "rz"},
    {"slider1", "slider1"}, {"slider2", "slider2"}, {"pad_lstickx", "lstickx"},
    {"pad_lsticky", "lsticky"}, {"pad_rstickx", "rstickx"}, {"pad_rsticky", "rsticky"},
    {"pad_ltrigger", "ltrigger"}, {"pad_rtrigger", "rtrigger"},
};

struct CategoryRow {
  std::array<std::string_view, 15> tokens;
  std::string_view category;
};
constexpr CategoryRow kCategories[] = {
    {{"humanoid", "onfoot"}, "on_foot"},
    {{"buggy", "srv"}, "srv"},
    {{"camera", "cam", "headlook", "freelook", "holo"}, "camera"},
    {{"galaxymap", "systemmap", "orrery"}, "galaxy_map"},
    {{"fss", "dss", "scanner", "analysismode", "composition"}, "ship_scanning"},
    {{"target", "subsystem", "wingman", "wingnav", "threat"}, "ship_targeting"},
    {{"focus", "panel", "comms", "chat"}, "ship_interface"},
    {{"fire", "hardpoint", "weapon", "heatsink", "chaff", "shieldcell", "silentrunning"},
     "ship_combat"},
    {{"cargo", "lights", "nightvision", "orbitlines", "flightassist", "rotationcorrect", "pip",
      "enginespower", "weaponspower", "systemspower"},
     "ship_systems"},
    {{"yaw", "pitch", "roll", "thrust", "throttle", "speed", "boost", "landinggear", "supercruise",
      "hyperspace", "hyper", "frameshift", "drive", "glide", "engine"},
     "ship_navigation"},
};

std::string KeyboardKey(std::string_view key) {
  std::string rest(base::TrimUnicodeSpace(StripPrefix(base::TrimUnicodeSpace(key), "Key_")));
  if (rest.empty()) return "";
  const std::string lower = base::ToLowerSimple(rest);
  for (const auto& [name, k] : kKeys) {
    if (lower == name) return std::string(k);
  }
  return base::ToUpperSimple(rest);
}

std::optional<std::string> Axis(std::string_view text) {
  const std::string lower = base::TrimLower(text);
  for (const auto& [name, axis] : kAxes) {
    if (lower == name) return std::string(axis);
  }
  return std::nullopt;
}

std::string GenericKey(std::string_view key) {
  std::string_view rest = StripPrefix(StripPrefix(base::TrimUnicodeSpace(key), "Pos_"), "Neg_");
  if (rest.starts_with("Key_")) return KeyboardKey(rest);
  if (rest.starts_with("Mouse_")) return base::ToUpperSimple(rest.substr(6));
  if (rest.starts_with("Joy_")) return base::ToUpperSimple(rest.substr(4));
  std::string out(rest);
  for (char& c : out) {
    if (c == ' ' || c == '\t') c = '_';
  }
  return base::ToUpperSimple(out);
}

std::string Modifier(std::string_view device, std::string_view key) {
  key = base::TrimUnicodeSpace(key);
  if (base::EqualFoldSimple(base::TrimUnicodeSpace(device), "Keyboard") || key.starts_with("Key_")) return KeyboardKey(key);
  if (key.starts_with("Mouse_")) return base::ToUpperSimple(base::TrimUnicodeSpace(key.substr(6)));
  return GenericKey(key);
}

std::vector<std::string> Modifiers(const pugi::xml_node& input) {
  std::vector<std::string> out;
  for (pugi::xml_node m : input.children("Modifier")) {
    std::string name = Modifier(m.attribute("Device").value(), m.attribute("Key").value());
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

// A mouse or joystick input: a button number, an axis, or a key name.
std::optional<BindingDef> DeviceInput(std::string type, std::string_view key, std::string_view prefix,
                                      std::vector<std::string> modifiers) {
  const std::string rest(base::TrimUnicodeSpace(StripPrefix(key, prefix)));
  if (rest.empty()) return std::nullopt;
  BindingDef def{.Type = std::move(type), .Modifiers = std::move(modifiers)};
  if (std::optional<int64_t> n = base::ParseInt(rest)) {
    def.Button = *n;
  } else if (std::optional<std::string> axis = Axis(rest)) {
    def.Axis = *axis;
  } else {
    def.Key = base::ToUpperSimple(rest);
  }
  return def;
}

std::optional<BindingDef> Input(const pugi::xml_node& input) {
  const std::string device(base::TrimUnicodeSpace(input.attribute("Device").value()));
  const std::string key(base::TrimUnicodeSpace(input.attribute("Key").value()));
  if (device.empty() || base::EqualFoldSimple(device, "{NoDevice}") || key.empty()) return std::nullopt;
  std::vector<std::string> modifiers = Modifiers(input);
  if (base::EqualFoldSimple(device, "Keyboard") || key.starts_with("Key_")) {
    std::string k = KeyboardKey(key);
    if (k.empty()) return std::nullopt;
    return BindingDef{.Type = "keyboard", .Key = std::move(k), .Modifiers = std::move(modifiers)};
  }
  if (base::EqualFoldSimple(device, "Mouse") || key.starts_with("Mouse_")) {
    return DeviceInput("mouse", key, "Mouse_", std::move(modifiers));
  }
  if (key.starts_with("Joy_")) return DeviceInput("vjoy", key, "Joy_", std::move(modifiers));
  std::string k = GenericKey(key);
  if (k.empty()) return std::nullopt;
  BindingDef def{.Type = "vjoy", .Modifiers = std::move(modifiers)};
  if (std::optional<std::string> axis = Axis(StripPrefix(StripPrefix(key, "Pos_"), "Neg_"))) {
    def.Axis = *axis;
  } else {
    def.Key = std::move(k);
  }
  return def;
}

std::string ActionID(std::string_view name) {
  std::string id(base::TrimUnicodeSpace(name));
  for (char& c : id) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = '_';
  }
  return id;
}

base::Result<Parts3> ReadParts(const std::string& path) {
  pugi::xml_document doc;
  TRY(loadXMLFile(path, doc));
  Parts3 parts{{"keyboard", {}}, {"mouse", {}}, {"vjoy", {}}};
  for (pugi::xml_node action : doc.document_element().children()) {
    if (action.type() != pugi::node_element) continue;
    const std::string id = ActionID(action.name());
    if (id.empty()) continue;
    std::map<std::string, BindingDef> chosen;  // input type to the first binding of that type
    for (const char* slot : {"Primary", "Secondary", "Binding"}) {
      for (pugi::xml_node input : action.children(slot)) {
        if (std::optional<BindingDef> def = Input(input)) chosen.try_emplace(def->Type, *def);
      }
    }
    const std::string category = categoryForEliteDangerousAction(id);
    for (auto& [type, def] : chosen) {
      def.Category = category;
      parts[type][id] = std::move(def);
    }
  }
  return parts;
}

// Each action once, on its most preferred input type.
Parts3 Preferred(Parts3 parts) {
  for (const auto& [id, def] : parts["keyboard"]) {
    parts["mouse"].erase(id);
    parts["vjoy"].erase(id);
  }
  for (const auto& [id, def] : parts["mouse"]) parts["vjoy"].erase(id);
  return parts;
}

BindingMap Select(Parts3 parts, std::string_view selector) {
  std::string s = base::TrimLower(selector);
  if (s == "controller") s = "vjoy";
  if (s.empty() || s == "all") {
    BindingMap all;
    for (const char* type : {"keyboard", "mouse", "vjoy"}) all.merge(parts[type]);
    return all;
  }
  if (s == "keyboard" || s == "mouse" || s == "vjoy") return std::move(parts[s]);
  return {};
}

}  // namespace

std::string categoryForEliteDangerousAction(std::string_view action_id) {
  const std::string id = base::ToLowerSimple(action_id);
  for (const CategoryRow& row : kCategories) {
    for (std::string_view token : row.tokens) {
      if (!token.empty() && id.find(token) != std::string::npos) return std::string(row.category);
    }
  }
  return "misc";
}

base::Result<BindingMap> eliteDangerousParser::ParseWithOptions(const std::string& path,
                                                                const ParseOptions& options) {
  return Select(Preferred(TRY(ReadParts(path))), options.InputType);
}

base::Result<std::vector<ParsePart>> eliteDangerousParser::Parts(const std::string& path,
                                                                 const ParseOptions&) {
  return buildParserParts(Preferred(TRY(ReadParts(path))),
                          {{"keyboard", "Keyboard"}, {"mouse", "Mouse"}, {"vjoy", "Controller"}});
}

}  // namespace ombrel::bindings
