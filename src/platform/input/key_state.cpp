#include "platform/input/key_state.h"

#include "base/errors/log.h"
#include "platform/input/x11_key_state.h"

namespace ombrel::platform {
namespace {

class NoKeyState final : public KeyState {
 public:
  uint16_t GetAsyncKeyState(int32_t) override { return 0; }
};

}  // namespace

std::shared_ptr<KeyState> SystemKeyState() {
  static const std::shared_ptr<KeyState> state = [] {
    auto x11 = NewX11KeyState();
    if (x11) return *x11;
    base::Logf("[Input] key state unavailable: {}", x11.error());
    return std::shared_ptr<KeyState>(std::make_shared<NoKeyState>());
  }();
  return state;
}

}  // namespace ombrel::platform
