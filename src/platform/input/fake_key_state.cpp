#include "platform/input/fake_key_state.h"

namespace ombrel::platform {

void FakeKeyState::Press(int32_t virtual_key) {
  std::lock_guard lk(mu_);
  down_.insert(virtual_key);
}

void FakeKeyState::Release(int32_t virtual_key) {
  std::lock_guard lk(mu_);
  down_.erase(virtual_key);
}

uint16_t FakeKeyState::GetAsyncKeyState(int32_t virtual_key) {
  std::lock_guard lk(mu_);
  ++reads_;
  cv_.notify_all();
  return down_.contains(virtual_key) ? kKeyDownBit : 0;
}

uint64_t FakeKeyState::Reads() const {
  std::lock_guard lk(mu_);
  return reads_;
}

bool FakeKeyState::WaitForReads(uint64_t n, std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return reads_ >= n; });
}

}  // namespace ombrel::platform
