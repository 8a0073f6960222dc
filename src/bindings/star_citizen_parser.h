// Star Citizen action maps: every action of every action map keeps its first readable rebind
// (a keyboard key with modifiers, a mouse button, or a joystick button or axis). Unlike the
// other game parsers, an action with rebinds on several input types is listed in each of the
// parts Keyboard, Mouse and vJoy.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "bindings/parser.h"

namespace ombrel::bindings {

class scXMLParser final : public PartedFileParser {
 public:
  // Only rebinds of the selected type ("keyboard", "mouse", "vjoy"); empty or "all": any.
  base::Result<BindingMap> ParseWithOptions(const std::string& path,
                                            const ParseOptions& options) override;
  base::Result<std::vector<ParsePart>> Parts(const std::string& path,
                                             const ParseOptions& options) override;
};

// One rebind's input text ("kb1_lalt+n", "js1_button3", "mo1_mouse2") as a binding with its
// type, key, button, device, axis and modifiers.
base::Result<BindingDef> parseSCInput(std::string_view input);

// The first-party mode of the action, then the always-tap actions, then the rebind's attribute
// or the action name's suffix.
std::string resolveSCActivationMode(std::string_view attribute, std::string_view action_id);

// The mode the published table holds for the trimmed, lower-cased ID, or "".
std::string starCitizenActivationMode(std::string_view action_id);

}  // namespace ombrel::bindings
