#include "platform/input/key_names.h"

#include <X11/keysym.h>

#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "platform/input/input_synth.h"

namespace ombrel::platform {
namespace {

// clang-format off
constexpr std::array<KeyAlias, 24> kAliases{{
    {"win", "cmd"}, {"windows", "cmd"}, {"meta", "cmd"}, {"super", "cmd"},
    {"lwin", "lcmd"}, {"leftwin", "lcmd"}, {"left windows", "lcmd"},
    {"rwin", "rcmd"}, {"rightwin", "rcmd"}, {"right windows", "rcmd"},
    {"leftalt", "lalt"}, {"left alt", "lalt"}, {"rightalt", "ralt"}, {"right alt", "ralt"},
    {"leftctrl", "lctrl"}, {"left control", "lctrl"}, {"rightctrl", "rctrl"},
    {"right control", "rctrl"},
    {"leftshift", "lshift"}, {"left shift", "lshift"}, {"rightshift", "rshift"},
    {"right shift", "rshift"},
    {"return", "enter"}, {"escape", "esc"},
}};
// clang-format on

// The canonical name of the key that sends keysym, typed as text.
std::string CanonicalForKeysym(uint32_t keysym, std::string_view typed) {
  switch (keysym) {
    case XK_Control_L:
    case XK_Control_R: return "ctrl";
    case XK_Alt_L:
    case XK_Alt_R: return "alt";
    case XK_Shift_L:
    case XK_Shift_R: return "shift";
    case XK_Super_L:
    case XK_Super_R: return "win";
    case XK_Escape: return "escape";
    // The numpad's "." is numpad Delete without Num Lock, and numpad Delete makes the same
    // sequence as Delete (Ctrl+Alt+Delete), so a policy sees one key.
    case XK_KP_Decimal:
    case XK_KP_Delete: return CanonicalForKeysym(XK_Delete, "delete");
    default: break;
  }
  for (const SynthKeyName& k : SynthKeyNames()) {
    if (k.keysym == keysym) return std::string(k.name);
  }
  return std::string(typed);
}

}  // namespace

std::span<const KeyAlias> KeyAliases() { return kAliases; }

std::string SynthKeyNameFor(std::string_view name) {
  std::string k = base::ToLowerASCII(name);
  for (const KeyAlias& a : kAliases) {
    if (a.name == k) return std::string(a.synth);
  }
  return k;
}

std::vector<std::string> CanonicalKeyParts(std::string_view name) {
  const std::string n = base::ToLowerASCII(base::TrimASCIISpace(name));
  auto stroke = ResolveSynthKey(SynthKeyNameFor(n));
  if (!stroke) return {n};
  // A shifted symbol names the key it sits on, with shift: the key "1" for "!".
  std::string typed = n;
  if (stroke->shift && stroke->keysym < 0x80) typed = std::string(1, static_cast<char>(stroke->keysym));
  std::string key = CanonicalForKeysym(stroke->keysym, typed);
  if (!stroke->shift || key == "shift") return {key};
  return {"shift", key};
}

}  // namespace ombrel::platform
