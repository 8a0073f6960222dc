// Keyboard and mouse synthesis for the focused window, by key name. Each key operation ends
// with a pause of 10 ms (a tap holds the key 3 ms); mouse operations add no pause. Key names:
// a single character (the key that types it; a shifted US symbol or an upper-case letter
// holds shift), or one of the named keys of SynthKeyNames(). Names that are neither, and named
// keys without a key here, are errors naming the key: nothing is sent for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

enum class MouseButton { Left, Right, Center, X1, X2 };
std::string_view MouseButtonName(MouseButton b);  // "left", "right", "center", "x1", "x2"

inline constexpr std::chrono::milliseconds kKeyPause{10};
inline constexpr std::chrono::milliseconds kTapHold{3};

class InputSynth {
 public:
  virtual ~InputSynth() = default;
  virtual base::Error KeyDown(const std::string& key) = 0;
  virtual base::Error KeyUp(const std::string& key) = 0;
  virtual base::Error KeyTap(const std::string& key) = 0;
  // Each character in order as one Unicode character input.
  virtual base::Error TypeText(const std::string& text) = 0;
  virtual base::Error MouseClick(MouseButton b) = 0;
  virtual base::Error MouseDown(MouseButton b) = 0;
  virtual base::Error MouseUp(MouseButton b) = 0;
};

// One named key: its Windows virtual-key code and X keysym (0: no key here).
struct SynthKeyName {
  std::string_view name;
  int32_t virtual_key;
  uint32_t keysym;
};
// The 106 named keys, in table order.
std::span<const SynthKeyName> SynthKeyNames();

struct SynthKeyStroke {
  uint32_t keysym = 0;
  bool shift = false;  // shift is held around the key
};
// The stroke of a key name, or "unknown key name %q" / "unsupported key name %q".
base::Result<SynthKeyStroke> ResolveSynthKey(std::string_view name);

// The keysym that types a code point (Latin-1 directly, others in the Unicode keysym range).
uint32_t KeysymForCodePoint(char32_t cp);

// Opens its own connection to the display (empty: $DISPLAY) and sends events with XTest.
base::Result<std::shared_ptr<InputSynth>> NewX11InputSynth(const std::string& display = "");

}  // namespace ombrel::platform
