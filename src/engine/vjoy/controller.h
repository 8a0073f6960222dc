// The virtual-joystick controller: acquires vJoy devices on first use and sets their buttons
// and axes. Values are handed to the driver unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/vjoy/library.h"

namespace ombrel::vjoy {

class Controller final : public engine::VJoyController, public engine::VJoyButtonReadiness {
 public:
  explicit Controller(std::shared_ptr<VJoyLibrary> library);

  base::Error Acquire(uint64_t device) override;
  bool Available() override;
  void Relinquish(uint64_t device) override;
  void RelinquishAll() override;
  base::Error ResetDevice(uint64_t device) override;
  base::Error SetAxis(uint64_t device, uint64_t axis, int64_t value) override;
  base::Error SetButton(uint64_t device, uint64_t button, bool pressed) override;
  bool ButtonAvailable(uint64_t device, uint64_t button) override;

 private:
  std::shared_ptr<VJoyLibrary> lib_;
  std::mutex mu_;
  std::set<uint64_t> acquired_;  // guarded by mu_
};

// Over the process-wide library: "load vJoyInterface.dll: <why>" when it could not be
// loaded, "vJoy is not enabled" when the driver is off.
base::Result<std::shared_ptr<Controller>> NewController();
base::Result<std::shared_ptr<Controller>> NewController(std::shared_ptr<VJoyLibrary> library);

}  // namespace ombrel::vjoy
