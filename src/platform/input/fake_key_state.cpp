#include "platform/input/fake_key_state.h"

namespace ombrel::platform {

void FakeKeyState::Press(int32_t virtual_key) {
  {
    std::lock_guard lk(mu_);
    down_.insert(virtual_key);
  }
  Announce();
}

void FakeKeyState::Release(int32_t virtual_key) {
  {
    std::lock_guard lk(mu_);
    down_.erase(virtual_key);
  }
  Announce();
}

uint16_t FakeKeyState::GetAsyncKeyState(int32_t virtual_key) {
  uint16_t answer;
  int32_t pressed_after = 0;
  {
    std::lock_guard lk(mu_);
    ++reads_;
    cv_.notify_all();
    answer = down_.contains(virtual_key) ? kKeyDownBit : 0;
    std::swap(pressed_after, press_after_read_);
  }
  if (pressed_after) Press(pressed_after);
  return answer;
}

void FakeKeyState::HearInput(std::chrono::nanoseconds quiet) {
  std::lock_guard lk(mu_);
  hears_ = true;
  quiet_ = quiet;
}

void FakeKeyState::PressAfterNextRead(int32_t virtual_key) {
  std::lock_guard lk(mu_);
  press_after_read_ = virtual_key;
}

std::chrono::nanoseconds FakeKeyState::QuietFor(int32_t) {
  std::lock_guard lk(mu_);
  return hears_ ? quiet_ : std::chrono::nanoseconds::zero();
}

uint64_t FakeKeyState::AddInputListener(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!hears_) return 0;
  }
  std::lock_guard lk(listeners_mu_);
  listeners_.emplace(++next_listener_, std::move(fn));
  return next_listener_;
}

void FakeKeyState::RemoveInputListener(uint64_t id) {
  std::lock_guard lk(listeners_mu_);
  listeners_.erase(id);
}

size_t FakeKeyState::InputListeners() const {
  std::lock_guard lk(listeners_mu_);
  return listeners_.size();
}

void FakeKeyState::Announce() {
  {
    std::lock_guard lk(mu_);
    if (!hears_) return;
  }
  std::lock_guard lk(listeners_mu_);
  for (const auto& [id, fn] : listeners_) fn();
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
