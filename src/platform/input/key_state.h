// Key and pointer-button state, asked by Windows virtual-key code (0x01 left mouse button ...
// 0xDE quote key), the way the push-to-talk poller reads its control.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

  // For a reader that polls: how long the answer just given for virtual_key stays the answer
  // unless an input event is announced to the listeners below; zero when the state cannot say
  // (read it again at the next poll). Safe from any thread.
  virtual std::chrono::nanoseconds QuietFor(int32_t virtual_key) {
    (void)virtual_key;
    return {};
  }
  // fn is called, on a thread of the state's own and without blocking, after every key or
  // pointer-button event the state hears of, once that event already counts in QuietFor.
  // Returns 0 when the state hears of no events (QuietFor is then always zero).
  virtual uint64_t AddInputListener(std::function<void()> fn) {
    (void)fn;
    return 0;
  }
  // Once this returns, the listener is not running and is not called again.
  virtual void RemoveInputListener(uint64_t id) { (void)id; }
};

inline bool KeyDown(KeyState& state, int32_t virtual_key) {
  return (state.GetAsyncKeyState(virtual_key) & kKeyDownBit) != 0;
}

// The process-wide key state, bound at first use: the X display named by $DISPLAY, or, when
// none can be opened, a state in which nothing is ever down (logged once).
std::shared_ptr<KeyState> SystemKeyState();

}  // namespace ombrel::platform
