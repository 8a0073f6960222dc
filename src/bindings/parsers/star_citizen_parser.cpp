#include "bindings/parsers/star_citizen_parser.h"

#include <vector>

#include "base/text/decimal.h"
#include "base/text/unicode.h"
#include "bindings/parsers/parser_parts.h"
#include "bindings/parsers/star_citizen_activation_modes.h"
#include "bindings/parsers/xml_file.h"

namespace ombrel::bindings {
namespace {

struct scRebind {
  std::string Input;
  std::string ActivationMode;
};
struct scAction {
  std::string Name;
  std::vector<scRebind> Rebinds;
};
struct scActionMap {
  std::string Name;
  std::vector<scAction> Actions;
};

base::Result<std::vector<scActionMap>> readSCActionMaps(const std::string& path) {
  pugi::xml_document doc;
  TRY(loadXMLFile(path, doc));
  std::vector<scActionMap> maps;
  for (pugi::xml_node m : doc.document_element().children("actionmap")) {
    scActionMap& map = maps.emplace_back(scActionMap{.Name = m.attribute("name").value(), .Actions = {}});
    for (pugi::xml_node a : m.children("action")) {
      scAction& action = map.Actions.emplace_back(scAction{.Name = a.attribute("name").value(), .Rebinds = {}});
      for (pugi::xml_node r : a.children("rebind")) {
        action.Rebinds.push_back({r.attribute("input").value(), r.attribute("activationMode").value()});
      }
    }
  }
  return maps;
}

bool IsModifier(std::string_view m) {
  return m == "LALT" || m == "RALT" || m == "LCTRL" || m == "RCTRL" || m == "LSHIFT" || m == "RSHIFT";
}

BindingMap buildSCBindings(const std::vector<scActionMap>& maps, std::string_view selector_in) {
  std::string selector = base::TrimLower(selector_in);
  if (selector == "all") selector.clear();
  BindingMap out;
  for (const scActionMap& map : maps) {
    for (const scAction& action : map.Actions) {
      for (const scRebind& rebind : action.Rebinds) {
        if (base::TrimUnicodeSpace(rebind.Input).empty()) continue;
        base::Result<BindingDef> def = parseSCInput(rebind.Input);
        if (!def || (!selector.empty() && base::ToLowerSimple(def->Type) != selector)) continue;
        const std::string id = map.Name + "." + action.Name;
        def->ActivationMode = resolveSCActivationMode(rebind.ActivationMode, id);
        def->HoldDurationMs = DefaultHoldDurationMs(def->ActivationMode);
        def->Category = map.Name.empty() ? "uncategorized" : map.Name;
        out[id] = std::move(*def);
        break;
      }
    }
  }
  return out;
}

}  // namespace

base::Result<BindingDef> parseSCInput(std::string_view raw) {
  const std::string input = base::TrimLower(raw);
  std::vector<std::string> modifiers;
  std::string proper = input;
  if (input.find('+') != std::string::npos) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t plus; (plus = input.find('+', start)) != std::string::npos; start = plus + 1) {
      pieces.push_back(input.substr(start, plus - start));
    }
    pieces.push_back(input.substr(start));
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      std::string_view m = pieces[i];
      if (m.starts_with("kb1_")) m.remove_prefix(4);
      std::string upper = base::ToUpperSimple(m);
      if (!IsModifier(upper)) return base::Failf("unsupported modifier in {}", input);
      modifiers.push_back(std::move(upper));
    }
    proper = pieces.back();
    if (pieces.front().starts_with("kb1_") && proper.find('_') == std::string::npos) {
      proper = "kb1_" + proper;
    }
  }
  BindingDef def{.Modifiers = std::move(modifiers)};
  if (proper.starts_with("kb1_")) {
    if (proper == "kb1_") return base::Failf("empty keyboard binding: {}", input);
    def.Type = "keyboard";
    def.Key = base::ToUpperSimple(std::string_view(proper).substr(4));
    return def;
  }
  if (proper.starts_with("js")) {
    const size_t underscore = proper.find('_');
    def.Type = "vjoy";
    def.DeviceID = base::ParseInt(std::string_view(proper).substr(2, underscore == std::string::npos
                                                                        ? std::string::npos
                                                                        : underscore - 2))
                       .value_or(0);
    if (underscore == std::string::npos || underscore + 1 == proper.size()) {
      return base::Failf("invalid joystick binding: {}", proper);
    }
    const std::string_view second = std::string_view(proper).substr(underscore + 1);
    if (second.starts_with("button")) {
      std::optional<int64_t> button = base::ParseInt(second.substr(6));
      if (!button) return base::Failf("invalid button in {}", proper);
      def.Button = *button;
    } else {
      def.Axis = std::string(second);
    }
    return def;
  }
  if (proper.starts_with("mo1_")) {
    const std::string_view rest = proper.starts_with("mo1_mouse")
                                      ? std::string_view(proper).substr(9)
                                      : std::string_view(proper);
    def.Type = "mouse";
    if (rest.empty()) return def;
    std::optional<int64_t> button = base::ParseInt(rest);
    if (!button) return base::Failf("invalid mouse button: {}", proper);
    def.Button = *button;
    return def;
  }
  return base::Failf("unsupported input: {}", input);
}

std::string starCitizenActivationMode(std::string_view action_id) {
  std::shared_ptr<const StarCitizenActivationModes> table = starCitizenActivationModes();
  auto it = table->find(base::TrimLower(action_id));
  return it == table->end() ? std::string() : it->second;
}

std::string resolveSCActivationMode(std::string_view attribute, std::string_view action_id) {
  if (std::string mode = starCitizenActivationMode(action_id); !mode.empty()) return mode;
  const std::string_view id = base::TrimUnicodeSpace(action_id);
  const size_t dot = id.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? id : id.substr(dot + 1);
  const std::string lower = base::ToLowerSimple(last);
  if (lower == "v_atc_request" || lower == "v_atc_loading_area_request" ||
      lower == "v_master_mode_cycle" || lower == "v_cycle_master_mode") {
    return "tap";
  }
  if (attribute.empty()) {
    if (last.ends_with("_long")) return "long_hold";
    if (last.ends_with("_hold")) return "hold";
    return "press";
  }
  return base::ToLowerSimple(attribute);
}

base::Result<BindingMap> scXMLParser::ParseWithOptions(const std::string& path,
                                                       const ParseOptions& options) {
  warnings_.clear();
  const std::vector<scActionMap> maps = TRY(readSCActionMaps(path));
  if (maps.empty()) warnings_.emplace_back(kNoStarCitizenActionMapWarning);
  return buildSCBindings(maps, options.InputType);
}

base::Result<std::vector<ParsePart>> scXMLParser::Parts(const std::string& path, const ParseOptions&) {
  warnings_.clear();
  const std::vector<scActionMap> maps = TRY(readSCActionMaps(path));
  if (maps.empty()) warnings_.emplace_back(kNoStarCitizenActionMapWarning);
  std::map<std::string, BindingMap> parts;
  for (const char* type : {"keyboard", "mouse", "vjoy"}) parts[type] = buildSCBindings(maps, type);
  return buildParserParts(parts, {{"keyboard", "Keyboard"}, {"mouse", "Mouse"}, {"vjoy", "vJoy"}});
}

}  // namespace ombrel::bindings
