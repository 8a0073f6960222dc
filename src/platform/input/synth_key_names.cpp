#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "platform/input/input_synth.h"

namespace ombrel::platform {
namespace {

constexpr uint32_t kNone = 0;

// clang-format off
constexpr std::array<SynthKeyName, 106> kNames{{
    {"backspace", 8, XK_BackSpace}, {"delete", 46, XK_Delete}, {"enter", 13, XK_Return},
    {"tab", 9, XK_Tab}, {"esc", 27, XK_Escape}, {"escape", 27, XK_Escape},
    {"up", 38, XK_Up}, {"down", 40, XK_Down}, {"right", 39, XK_Right}, {"left", 37, XK_Left},
    {"home", 36, XK_Home}, {"end", 35, XK_End}, {"pageup", 33, XK_Prior},
    {"pagedown", 34, XK_Next},
    {"f1", 112, XK_F1}, {"f2", 113, XK_F2}, {"f3", 114, XK_F3}, {"f4", 115, XK_F4},
    {"f5", 116, XK_F5}, {"f6", 117, XK_F6}, {"f7", 118, XK_F7}, {"f8", 119, XK_F8},
    {"f9", 120, XK_F9}, {"f10", 121, XK_F10}, {"f11", 122, XK_F11}, {"f12", 123, XK_F12},
    {"f13", 124, XK_F13}, {"f14", 125, XK_F14}, {"f15", 126, XK_F15}, {"f16", 127, XK_F16},
    {"f17", 128, XK_F17}, {"f18", 129, XK_F18}, {"f19", 130, XK_F19}, {"f20", 131, XK_F20},
    {"f21", 132, XK_F21}, {"f22", 133, XK_F22}, {"f23", 134, XK_F23}, {"f24", 135, XK_F24},
    {"cmd", 91, XK_Super_L}, {"lcmd", 91, XK_Super_L}, {"rcmd", 92, XK_Super_R},
    {"command", 91, XK_Super_L},
    {"alt", 18, XK_Alt_L}, {"lalt", 164, XK_Alt_L}, {"ralt", 165, XK_Alt_R},
    {"ctrl", 17, XK_Control_L}, {"lctrl", 162, XK_Control_L}, {"rctrl", 163, XK_Control_R},
    {"control", 17, XK_Control_L},
    {"shift", 16, XK_Shift_L}, {"lshift", 160, XK_Shift_L}, {"rshift", 161, XK_Shift_R},
    {"right_shift", 161, XK_Shift_R},
    {"capslock", 20, XK_Caps_Lock}, {"space", 32, XK_space}, {"print", 44, XK_Print},
    {"printscreen", 44, XK_Print}, {"insert", 45, XK_Insert}, {"menu", 93, XK_Menu},
    {"audio_mute", 173, XF86XK_AudioMute}, {"audio_vol_down", 174, XF86XK_AudioLowerVolume},
    {"audio_vol_up", 175, XF86XK_AudioRaiseVolume}, {"audio_play", 179, XF86XK_AudioPlay},
    {"audio_stop", 178, XF86XK_AudioStop}, {"audio_pause", 179, XF86XK_AudioPlay},
    {"audio_prev", 177, XF86XK_AudioPrev}, {"audio_next", 176, XF86XK_AudioNext},
    {"audio_rewind", 0, kNone}, {"audio_forward", 0, kNone}, {"audio_repeat", 0, kNone},
    {"audio_random", 0, kNone},
    {"num0", 96, XK_KP_0}, {"num1", 97, XK_KP_1}, {"num2", 98, XK_KP_2}, {"num3", 99, XK_KP_3},
    {"num4", 100, XK_KP_4}, {"num5", 101, XK_KP_5}, {"num6", 102, XK_KP_6},
    {"num7", 103, XK_KP_7}, {"num8", 104, XK_KP_8}, {"num9", 105, XK_KP_9},
    {"num_lock", 144, XK_Num_Lock},
    {"numpad_0", 96, XK_KP_0}, {"numpad_1", 97, XK_KP_1}, {"numpad_2", 98, XK_KP_2},
    {"numpad_3", 99, XK_KP_3}, {"numpad_4", 100, XK_KP_4}, {"numpad_5", 101, XK_KP_5},
    {"numpad_6", 102, XK_KP_6}, {"numpad_7", 103, XK_KP_7}, {"numpad_8", 104, XK_KP_8},
    {"numpad_9", 105, XK_KP_9},
    {"numpad_lock", 144, XK_Num_Lock},
    {"num.", 110, XK_KP_Decimal}, {"num+", 107, XK_KP_Add}, {"num-", 109, XK_KP_Subtract},
    {"num*", 106, XK_KP_Multiply}, {"num/", 111, XK_KP_Divide},
    {"num_clear", 0, kNone}, {"num_enter", 13, XK_KP_Enter}, {"num_equal", 187, XK_equal},
    {"lights_mon_up", 0, kNone}, {"lights_mon_down", 0, kNone},
    {"lights_kbd_toggle", 0, kNone}, {"lights_kbd_up", 0, kNone},
    {"lights_kbd_down", 0, kNone},
}};
// clang-format on

// The US layout's shifted symbols and the key each sits on.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
constexpr std::string_view kShiftedBase = "`1234567890-=[]\\;',./";

}  // namespace

std::string_view MouseButtonName(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Center: return "center";
    case MouseButton::X1: return "x1";
    case MouseButton::X2: return "x2";
  }
  return "left";
}

std::span<const SynthKeyName> SynthKeyNames() { return kNames; }

uint32_t KeysymForCodePoint(char32_t cp) {
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<uint32_t>(cp);
  return 0x01000000u | static_cast<uint32_t>(cp);
}

base::Result<SynthKeyStroke> ResolveSynthKey(std::string_view name) {
  const base::DecodedRune r = base::DecodeRune(name);
  if (!name.empty() && r.width == name.size() && r.cp >= 0x20 && r.cp != 0x7f &&
      !(r.cp == base::kReplacementChar && name.size() == 1)) {
    char32_t cp = r.cp;
    if (cp < 0x80) {
      const size_t i = kShifted.find(static_cast<char>(cp));
      if (i != std::string_view::npos) return SynthKeyStroke{static_cast<uint32_t>(kShiftedBase[i]), true};
    }
    if (base::IsUpper(cp)) return SynthKeyStroke{KeysymForCodePoint(base::SimpleLower(cp)), true};
    return SynthKeyStroke{KeysymForCodePoint(cp), false};
  }
  // A capitalised name holds shift, as a capital letter does.
  bool shift = false;
  std::string key(name);
  if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z') {
    shift = true;
    key[0] = static_cast<char>(key[0] - 'A' + 'a');
  }
  for (const SynthKeyName& k : kNames) {
    if (k.name != key) continue;
    if (k.keysym == kNone) return base::Failf("unsupported key name {}", base::Quote(name));
    return SynthKeyStroke{k.keysym, shift};
  }
  return base::Failf("unknown key name {}", base::Quote(name));
}

}  // namespace ombrel::platform
