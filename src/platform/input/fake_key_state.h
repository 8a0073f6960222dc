// A key state for tests: the test presses and releases virtual keys, and can wait until the
// code under test has read the state a number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/input/key_state.h"

namespace ombrel::platform {

class FakeKeyState final : public KeyState {
 public:
  void Press(int32_t virtual_key);
  void Release(int32_t virtual_key);

  uint16_t GetAsyncKeyState(int32_t virtual_key) override;

  // How many times GetAsyncKeyState has been called.
  uint64_t Reads() const;
  // Blocks, in real time up to timeout, until Reads() >= n; false on timeout.
  bool WaitForReads(uint64_t n, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::set<int32_t> down_;
  uint64_t reads_ = 0;
};

}  // namespace ombrel::platform
