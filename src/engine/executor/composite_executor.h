// The CommandExecutor: one ExecutorCommand (key, text, mouse button, key combination, vJoy
// button or axis) performed through the injector, the vJoy controller or the axis
// interpolator. Presses run as input steps of the command's lease; releases go straight to
// the device so that what was pressed is always released, and a failed release latches the
// lease's owner. Holds are jittered and end early, with the lease's error, when it is taken
// away.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/time/clock.h"
#include "base/crypto/random.h"
#include "engine/interfaces/actuation.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::executor {

struct CompositeExecutorOptions {
  base::Clock* clock = nullptr;          // holds; the system clock when null
  base::RandomSource* random = nullptr;  // hold jitter; the system source when null
};

class CompositeExecutor final : public engine::CommandExecutor, public engine::VJoyMappingReceiver {
 public:
  // vjoy and axis may be null (no driver): vJoy commands then do nothing.
  CompositeExecutor(std::shared_ptr<engine::InputInjector> injector,
                    std::shared_ptr<engine::VJoyController> vjoy,
                    std::shared_ptr<engine::AxisInterpolator> axis,
                    CompositeExecutorOptions options = {});

  base::Error Execute(const engine::ExecutorCommand& cmd) override;
  // Replaces the profile's vJoy tables as one unit.
  void SetVJoyMappings(const std::vector<engine::VJoyDeviceMapping>& mappings) override;

 private:
  struct VJoyTables {
    std::map<uint64_t, uint64_t> mappings;
    std::set<uint64_t> outputs;
    bool set = false;
  };
  using Scope = std::shared_ptr<engine::ActionExecutionScope>;

  base::Error executeInput(const Scope& scope, const std::function<base::Error()>& step);
  base::Error waitForExecutionHold(const Scope& scope, std::chrono::nanoseconds hold);
  base::Error completeExecutionRelease(const Scope& scope, base::Error hold_err,
                                       base::Error release_err);
  base::Error executeHeldKeyCombo(const std::vector<std::string>& keys,
                                  std::chrono::nanoseconds hold, const Scope& scope);
  base::Error releaseKeysReverse(const std::vector<std::string>& keys);
  base::Result<uint64_t> resolveVJoyDeviceID(uint64_t device);
  std::chrono::nanoseconds jittered(int64_t duration_ms);

  std::shared_ptr<engine::InputInjector> injector_;
  std::shared_ptr<engine::VJoyController> vjoy_;
  std::shared_ptr<engine::AxisInterpolator> axis_;
  base::Clock& clock_;
  base::RandomSource& random_;
  std::mutex mu_;
  std::shared_ptr<const VJoyTables> tables_ = std::make_shared<VJoyTables>();
};

}  // namespace ombrel::executor
