#include "platform/input/controller_input.h"

namespace ombrel::platform {
namespace {

class UnavailableInput final : public ControllerInput {
 public:
  std::vector<ControllerDevice> RawInputDevices() override { return {}; }
  bool RawInputButtonDown(const std::string&, uint64_t) override { return false; }
  base::Result<bool> IsJoystickButtonPressed(uint64_t, uint64_t) override {
    return base::Fail(ControllerInputNotAvailable());
  }
};

}  // namespace

const base::Error& ControllerInputNotAvailable() {
  static const base::Error e = base::Error::New("controller input not available");
  return e;
}

std::shared_ptr<ControllerInput> UnavailableControllerInput() {
  static const std::shared_ptr<ControllerInput> input = std::make_shared<UnavailableInput>();
  return input;
}

}  // namespace ombrel::platform
