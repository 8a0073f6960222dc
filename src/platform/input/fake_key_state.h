// A key state for tests: the test presses and releases virtual keys, and can wait until the
// code under test has read the state a number of times. Told to, it also hears its input as a
// device's events: QuietFor says how long a reading holds, and each press or release is
// announced to the input listeners.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/input/key_state.h"

namespace ombrel::platform {

class FakeKeyState final : public KeyState {
 public:
  void Press(int32_t virtual_key);
  void Release(int32_t virtual_key);

  uint16_t GetAsyncKeyState(int32_t virtual_key) override;

  // From now on every reading holds for quiet (zero: never) and changes are announced.
  void HearInput(std::chrono::nanoseconds quiet);
  // The next reading answers with the state as it is, then the key goes down: an event that
  // comes in just after a reader's read.
  void PressAfterNextRead(int32_t virtual_key);
  std::chrono::nanoseconds QuietFor(int32_t virtual_key) override;
  uint64_t AddInputListener(std::function<void()> fn) override;
  void RemoveInputListener(uint64_t id) override;
  size_t InputListeners() const;

  // How many times GetAsyncKeyState has been called.
  uint64_t Reads() const;
  // Blocks, in real time up to timeout, until Reads() >= n; false on timeout.
  bool WaitForReads(uint64_t n, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const;

 private:
  void Announce();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::set<int32_t> down_;
  uint64_t reads_ = 0;
  bool hears_ = false;
  std::chrono::nanoseconds quiet_{};
  int32_t press_after_read_ = 0;

  mutable std::mutex listeners_mu_;  // held while listeners run
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t next_listener_ = 0;
};

}  // namespace ombrel::platform
