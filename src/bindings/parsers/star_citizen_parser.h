// Star Citizen action maps: every action of every action map keeps its first readable rebind
// (a keyboard key with modifiers, a mouse button, or a joystick button or axis). Unlike the
// other game parsers, an action with rebinds on several input types is listed in each of the
// parts Keyboard, Mouse and vJoy.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

// A file whose root element holds no action map (the game's live file keeps its maps under
// its profiles) gives no bindings, and says so in its warnings.
class scXMLParser final : public PartedFileParser, public ParseWarningProvider {
 public:
  // Only rebinds of the selected type ("keyboard", "mouse", "vjoy"); empty or "all": any.
  base::Result<BindingMap> ParseWithOptions(const std::string& path,
                                            const ParseOptions& options) override;
  base::Result<std::vector<ParsePart>> Parts(const std::string& path,
                                             const ParseOptions& options) override;
  std::vector<std::string> ParseWarnings() const override { return warnings_; }

 private:
  std::vector<std::string> warnings_;
};

// The warning of a file without an action map.
inline constexpr std::string_view kNoStarCitizenActionMapWarning =
    "no action map found: the file's root element holds no <actionmap> element";

// One rebind's input text ("kb1_lalt+n", "js1_button3", "mo1_mouse2") as a binding with its
// type, key, button, device, axis and modifiers.
base::Result<BindingDef> parseSCInput(std::string_view input);

// The first-party mode of the action, then the always-tap actions, then the rebind's attribute
// or the action name's suffix.
std::string resolveSCActivationMode(std::string_view attribute, std::string_view action_id);

// The mode the published table holds for the trimmed, lower-cased ID, or "".
std::string starCitizenActivationMode(std::string_view action_id);

}  // namespace ombrel::bindings
