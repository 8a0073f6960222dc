#include "engine/vjoy/controller.h"

namespace ombrel::vjoy {

Controller::Controller(std::shared_ptr<VJoyLibrary> library) : lib_(std::move(library)) {}

base::Error Controller::Acquire(uint64_t device) {
  std::lock_guard lk(mu_);
  if (acquired_.contains(device)) return {};
  int64_t status = lib_->DeviceStatus(device);
  if (status > kStatusFree || status < 0) {
    return base::Error::Format("vJoy device {} not available (status={})", device, status);
  }
  if (!lib_->AcquireVJD(device)) {
    return base::Error::Format("failed to acquire vJoy device {}", device);
  }
  acquired_.insert(device);
  return {};
}

bool Controller::Available() { return lib_->Enabled(); }

void Controller::Relinquish(uint64_t device) {
  std::lock_guard lk(mu_);
  if (acquired_.erase(device) > 0) lib_->RelinquishVJD(device);
}

void Controller::RelinquishAll() {
  std::lock_guard lk(mu_);
  for (uint64_t device : acquired_) lib_->RelinquishVJD(device);
  acquired_.clear();
}

base::Error Controller::ResetDevice(uint64_t device) {
  TRY(Acquire(device));
  if (!lib_->ResetVJD(device)) return base::Error::Format("ResetVJD failed: device={}", device);
  return {};
}

base::Error Controller::SetAxis(uint64_t device, uint64_t axis, int64_t value) {
  if (axis == 0) return base::Error::New("vJoy axis must be non-zero");
  if (!lib_->AxisExists(device, axis)) {
    return base::Error::Format("vJoy device {} does not expose axis {}", device, axis);
  }
  TRY(Acquire(device));
  if (!lib_->SetAxis(value, device, axis)) {
    return base::Error::Format("SetAxis failed: device={} axis={}", device, axis);
  }
  return {};
}

base::Error Controller::SetButton(uint64_t device, uint64_t button, bool pressed) {
  if (button == 0) return base::Error::New("vJoy button index must be >= 1");
  int64_t count = lib_->ButtonCount(device);
  if (count > 0 && static_cast<uint64_t>(count) < button) {
    return base::Error::Format("vJoy device {} has {} buttons, cannot set button {}", device,
                               count, button);
  }
  TRY(Acquire(device));
  if (!lib_->SetBtn(pressed, device, button)) {
    return base::Error::Format("SetBtn failed: device={} button={}", device, button);
  }
  return {};
}

bool Controller::ButtonAvailable(uint64_t device, uint64_t button) {
  if (!lib_->Enabled() || device < 1 || button < 1) return false;
  int64_t status = lib_->DeviceStatus(device);
  if (status != kStatusOwn && status != kStatusFree) return false;
  int64_t count = lib_->ButtonCount(device);
  return count > 0 && static_cast<uint64_t>(count) >= button;
}

base::Result<std::shared_ptr<Controller>> NewController(std::shared_ptr<VJoyLibrary> library) {
  if (base::Error err = library->LoadError()) {
    return base::Fail(base::Wrap(err, "load vJoyInterface.dll"));
  }
  if (!library->Enabled()) return base::Fail(base::Error::New("vJoy is not enabled"));
  return std::make_shared<Controller>(std::move(library));
}

base::Result<std::shared_ptr<Controller>> NewController() {
  // The process-wide library lives until the process ends.
  std::shared_ptr<VJoyLibrary> lib(&ProcessLibrary(), [](VJoyLibrary*) {});
  return NewController(std::move(lib));
}

}  // namespace ombrel::vjoy
