#include "engine/ptt/key_names.h"

#include <array>
#include <cctype>

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace ombrel::ptt {
namespace {

constexpr std::array<KeyName, 116> kKeyNames{{
    {"Mouse1", 0x01}, {"Mouse2", 0x02}, {"Mouse3", 0x04}, {"Mouse4", 0x05}, {"Mouse5", 0x06},
    {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D},
    {"Shift", 0x10}, {"Ctrl", 0x11}, {"Alt", 0x12},
    {"CapsLock", 0x14}, {"Escape", 0x1B}, {"Space", 0x20},
    {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23}, {"Home", 0x24},
    {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27}, {"Down", 0x28},
    {"Insert", 0x2D}, {"Delete", 0x2E},
    {"0", 0x30}, {"1", 0x31}, {"2", 0x32}, {"3", 0x33}, {"4", 0x34},
    {"5", 0x35}, {"6", 0x36}, {"7", 0x37}, {"8", 0x38}, {"9", 0x39},
    {"A", 0x41}, {"B", 0x42}, {"C", 0x43}, {"D", 0x44}, {"E", 0x45}, {"F", 0x46}, {"G", 0x47},
    {"H", 0x48}, {"I", 0x49}, {"J", 0x4A}, {"K", 0x4B}, {"L", 0x4C}, {"M", 0x4D}, {"N", 0x4E},
    {"O", 0x4F}, {"P", 0x50}, {"Q", 0x51}, {"R", 0x52}, {"S", 0x53}, {"T", 0x54}, {"U", 0x55},
    {"V", 0x56}, {"W", 0x57}, {"X", 0x58}, {"Y", 0x59}, {"Z", 0x5A},
    {"Numpad0", 0x60}, {"Numpad1", 0x61}, {"Numpad2", 0x62}, {"Numpad3", 0x63},
    {"Numpad4", 0x64}, {"Numpad5", 0x65}, {"Numpad6", 0x66}, {"Numpad7", 0x67},
    {"Numpad8", 0x68}, {"Numpad9", 0x69},
    {"NumpadMul", 0x6A}, {"NumpadAdd", 0x6B}, {"NumpadSub", 0x6D}, {"NumpadDot", 0x6E},
    {"NumpadDiv", 0x6F},
    {"F1", 0x70}, {"F2", 0x71}, {"F3", 0x72}, {"F4", 0x73}, {"F5", 0x74}, {"F6", 0x75},
    {"F7", 0x76}, {"F8", 0x77}, {"F9", 0x78}, {"F10", 0x79}, {"F11", 0x7A}, {"F12", 0x7B},
    {"F13", 0x7C}, {"F14", 0x7D}, {"F15", 0x7E}, {"F16", 0x7F}, {"F17", 0x80}, {"F18", 0x81},
    {"F19", 0x82}, {"F20", 0x83}, {"F21", 0x84}, {"F22", 0x85}, {"F23", 0x86}, {"F24", 0x87},
    {"LShift", 0xA0}, {"RShift", 0xA1}, {"LCtrl", 0xA2}, {"RCtrl", 0xA3}, {"LAlt", 0xA4},
    {"RAlt", 0xA5},
    {"Semicolon", 0xBA}, {"Equals", 0xBB}, {"Comma", 0xBC}, {"Minus", 0xBD}, {"Period", 0xBE},
    {"Slash", 0xBF}, {"Backtick", 0xC0},
    {"LBracket", 0xDB}, {"Backslash", 0xDC}, {"RBracket", 0xDD}, {"Quote", 0xDE},
}};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::span<const KeyName> KeyNames() { return kKeyNames; }

int32_t VirtualKeyForName(std::string_view name) {
  for (const KeyName& k : kKeyNames) {
    if (k.name == name) return k.virtual_key;
  }
  for (const KeyName& k : kKeyNames) {
    if (base::EqualFoldASCII(k.name, name)) return k.virtual_key;
  }
  return 0;
}

std::string CanonicalKeyName(std::string_view binding) {
  binding = base::TrimASCIISpace(binding);
  std::string compact;
  for (char c : binding) {
    if (!IsSpace(c)) compact += c;
  }
  constexpr std::string_view kMouse = "Mouse";
  if (compact.size() > kMouse.size() && base::EqualFoldASCII(compact.substr(0, kMouse.size()), kMouse)) {
    return std::string(kMouse) + compact.substr(kMouse.size());
  }
  return std::string(binding);
}

}  // namespace ombrel::ptt
