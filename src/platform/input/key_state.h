// Key and pointer-button state, asked by Windows virtual-key code (0x01 left mouse button ...
// 0xDE quote key), the way the push-to-talk poller reads its control.
#pragma once

#include <cstdint>
#include <memory>

namespace ombrel::platform {

// Set in a GetAsyncKeyState answer while the key or button is down.
inline constexpr uint16_t kKeyDownBit = 0x8000;

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Bit 15 (kKeyDownBit) is set while the key or button is down; 0 for a code this layer
  // cannot read. Safe from any thread.
  virtual uint16_t GetAsyncKeyState(int32_t virtual_key) = 0;
};

inline bool KeyDown(KeyState& state, int32_t virtual_key) {
  return (state.GetAsyncKeyState(virtual_key) & kKeyDownBit) != 0;
}

// The process-wide key state, bound at first use: the X display named by $DISPLAY, or, when
// none can be opened, a state in which nothing is ever down (logged once).
std::shared_ptr<KeyState> SystemKeyState();

}  // namespace ombrel::platform
