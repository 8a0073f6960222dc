// The push-to-talk key-name table: 116 names of keys and mouse buttons, each with its Windows
// virtual-key code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::ptt {

struct KeyName {
  std::string_view name;
  int32_t virtual_key;
};

std::span<const KeyName> KeyNames();

// The code of a table name: an exact match first, then one without regard to letter case (no
// two names differ only in case); 0 when the name is not in the table.
int32_t VirtualKeyForName(std::string_view name);

// The form a typed key binding is looked up in: trimmed, and a mouse button typed in another
// case or with white space ("mouse 4", "MOUSE4") spelt as its table name ("Mouse4").
std::string CanonicalKeyName(std::string_view binding);

}  // namespace ombrel::ptt
