#include "platform/input/key_names.h"

#include <X11/keysym.h>

#include <array>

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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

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
  std::string k = Lower(name);
  for (const KeyAlias& a : kAliases) {
    if (a.name == k) return std::string(a.synth);
  }
  return k;
}

std::vector<std::string> CanonicalKeyParts(std::string_view name) {
  const std::string n = Lower(Trim(name));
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
