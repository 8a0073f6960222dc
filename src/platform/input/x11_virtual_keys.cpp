#include "platform/input/x11_virtual_keys.h"

#include <X11/keysym.h>

#include <array>
#include <vector>

namespace ombrel::platform {
namespace {

using Keysyms = std::vector<uint32_t>;

std::array<Keysyms, 256> BuildTable() {
  std::array<Keysyms, 256> t{};
  t[0x08] = {XK_BackSpace};
  t[0x09] = {XK_Tab, XK_ISO_Left_Tab};
  // The keypad's Enter is VK_RETURN too.
  t[0x0D] = {XK_Return, XK_KP_Enter};
  t[0x10] = {XK_Shift_L, XK_Shift_R};
  t[0x11] = {XK_Control_L, XK_Control_R};
  t[0x12] = {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift};
  t[0x14] = {XK_Caps_Lock};
  t[0x1B] = {XK_Escape};
  t[0x20] = {XK_space};
  t[0x21] = {XK_Prior};
  t[0x22] = {XK_Next};
  t[0x23] = {XK_End};
  t[0x24] = {XK_Home};
  t[0x25] = {XK_Left};
  t[0x26] = {XK_Up};
  t[0x27] = {XK_Right};
  t[0x28] = {XK_Down};
  t[0x2D] = {XK_Insert};
  t[0x2E] = {XK_Delete};
  for (int i = 0; i <= 9; ++i) t[0x30 + i] = {static_cast<uint32_t>(XK_0 + i)};
  for (int i = 0; i < 26; ++i) t[0x41 + i] = {static_cast<uint32_t>(XK_a + i)};
  for (int i = 0; i <= 9; ++i) t[0x60 + i] = {static_cast<uint32_t>(XK_KP_0 + i)};
  t[0x6A] = {XK_KP_Multiply};
  t[0x6B] = {XK_KP_Add};
  t[0x6D] = {XK_KP_Subtract};
  t[0x6E] = {XK_KP_Decimal};
  t[0x6F] = {XK_KP_Divide};
  for (int i = 0; i < 24; ++i) t[0x70 + i] = {static_cast<uint32_t>(XK_F1 + i)};
  t[0xA0] = {XK_Shift_L};
  t[0xA1] = {XK_Shift_R};
  t[0xA2] = {XK_Control_L};
  t[0xA3] = {XK_Control_R};
  t[0xA4] = {XK_Alt_L};
  t[0xA5] = {XK_Alt_R, XK_ISO_Level3_Shift};
  t[0xBA] = {XK_semicolon};
  t[0xBB] = {XK_equal};
  t[0xBC] = {XK_comma};
  t[0xBD] = {XK_minus};
  t[0xBE] = {XK_period};
  t[0xBF] = {XK_slash};
  t[0xC0] = {XK_grave};
  t[0xDB] = {XK_bracketleft};
  t[0xDC] = {XK_backslash};
  t[0xDD] = {XK_bracketright};
  t[0xDE] = {XK_apostrophe};
  return t;
}

}  // namespace

std::span<const uint32_t> KeysymsForVirtualKey(int32_t virtual_key) {
  static const std::array<Keysyms, 256> table = BuildTable();
  if (virtual_key < 0 || virtual_key >= static_cast<int32_t>(table.size())) return {};
  return table[static_cast<size_t>(virtual_key)];
}

int PointerButtonForVirtualKey(int32_t virtual_key) {
  switch (virtual_key) {
    case 0x01: return 1;  // VK_LBUTTON
    case 0x02: return 3;  // VK_RBUTTON
    case 0x04: return 2;  // VK_MBUTTON
    case 0x05: return 8;  // VK_XBUTTON1
    case 0x06: return 9;  // VK_XBUTTON2
    default: return 0;
  }
}

}  // namespace ombrel::platform
