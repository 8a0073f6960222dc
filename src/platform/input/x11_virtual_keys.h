// Windows virtual-key codes in X11 terms: the keysyms that produce a key, or the pointer button
// that is a mouse "key". Keysym values are those of X11/keysymdef.h, kept as plain integers so
// this header needs no X11 headers.
#pragma once

#include <cstdint>
#include <span>

namespace ombrel::platform {

// Every keysym whose key counts as the virtual key (VK_SHIFT: both shift keys); empty for a
// code without a key here, mouse buttons included.
std::span<const uint32_t> KeysymsForVirtualKey(int32_t virtual_key);

// The X pointer button (1 left, 2 middle, 3 right, 8 back, 9 forward) of a mouse-button code,
// 0 otherwise.
int PointerButtonForVirtualKey(int32_t virtual_key);

}  // namespace ombrel::platform
