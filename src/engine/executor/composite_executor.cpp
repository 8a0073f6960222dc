#include "engine/executor/composite_executor.h"

#include "engine/interfaces/capabilities.h"
#include "engine/execution/execution_config.h"
#include "engine/execution/execution_timings_rules.h"

namespace ombrel::executor {

CompositeExecutor::CompositeExecutor(std::shared_ptr<engine::InputInjector> injector,
                                     std::shared_ptr<engine::VJoyController> vjoy,
                                     std::shared_ptr<engine::AxisInterpolator> axis,
                                     CompositeExecutorOptions options)
    : injector_(std::move(injector)),
      vjoy_(std::move(vjoy)),
      axis_(std::move(axis)),
      clock_(options.clock ? *options.clock : base::SystemClock()),
      random_(options.random ? *options.random : base::SystemRandom()) {}

void CompositeExecutor::SetVJoyMappings(const std::vector<engine::VJoyDeviceMapping>& mappings) {
  auto normalised = engine::normalisePipelineVJoyMappings(mappings);
  auto tables = std::make_shared<VJoyTables>();
  if (normalised.remap) tables->mappings = std::move(*normalised.remap);
  if (normalised.outputs) tables->outputs = std::move(*normalised.outputs);
  tables->set = normalised.configured;
  std::lock_guard lock(mu_);
  tables_ = std::move(tables);
}

base::Result<uint64_t> CompositeExecutor::resolveVJoyDeviceID(uint64_t device) {
  std::shared_ptr<const VJoyTables> t;
  {
    std::lock_guard lock(mu_);
    t = tables_;
  }
  if (auto it = t->mappings.find(device); it != t->mappings.end()) return it->second;
  if (t->outputs.contains(device) || !t->set) return device;
  return base::Failf("vJoy device {} has no profile output mapping", device);
}

std::chrono::nanoseconds CompositeExecutor::jittered(int64_t duration_ms) {
  if (duration_ms <= 0) return std::chrono::nanoseconds(0);
  return engine::DigitalHoldExecutionDuration(std::chrono::milliseconds(duration_ms), random_);
}

base::Error CompositeExecutor::executeInput(const Scope& scope,
                                            const std::function<base::Error()>& step) {
  return scope ? scope->Input(step) : step();
}

base::Error CompositeExecutor::waitForExecutionHold(const Scope& scope,
                                                    std::chrono::nanoseconds hold) {
  if (!scope) {
    (void)clock_.Sleep(base::Context::Background(), hold);
    return {};
  }
  return clock_.Sleep(scope->Context(), hold);
}

base::Error CompositeExecutor::completeExecutionRelease(const Scope& scope, base::Error hold_err,
                                                        base::Error release_err) {
  if (release_err) {
    if (scope) scope->ReleaseFailed();
    return release_err;
  }
  return hold_err;
}

base::Error CompositeExecutor::releaseKeysReverse(const std::vector<std::string>& keys) {
  base::Error first;
  for (size_t i = keys.size(); i-- > 0;) {
    base::Error err = injector_->ReleaseKey(keys[i]);
    if (err && !first) first = std::move(err);
  }
  return first;
}

base::Error CompositeExecutor::executeHeldKeyCombo(const std::vector<std::string>& keys,
                                                   std::chrono::nanoseconds hold,
                                                   const Scope& scope) {
  if (keys.empty()) return base::Error::New("empty key combo");
  // Pressed key by key, each key alone would pass the policy; the combination is what counts.
  TRY(engine::CheckKeyComboOf(*injector_, keys));
  std::vector<std::string> pressed;
  for (const std::string& key : keys) {
    base::Error err = executeInput(scope, [&] { return injector_->PressKey(key); });
    if (err) {
      if (base::Error rel = releaseKeysReverse(pressed)) {
        if (scope) scope->ReleaseFailed();
        return rel;
      }
      return err;
    }
    pressed.push_back(key);
  }
  base::Error wait = waitForExecutionHold(scope, hold);
  if (base::Error rel = releaseKeysReverse(pressed)) {
    if (scope) scope->ReleaseFailed();
    return rel;
  }
  return wait;
}

base::Error CompositeExecutor::Execute(const engine::ExecutorCommand& cmd) {
  const Scope& scope = cmd.Execution;
  const std::string& type = cmd.Type;
  if (type == "key") {
    if (cmd.Keys.empty()) return base::Error::New("key command without a key");
    const std::string& key = cmd.Keys.front();
    TRY(executeInput(scope, [&] { return injector_->PressKey(key); }));
    base::Error hold;
    if (cmd.Duration > 0) hold = waitForExecutionHold(scope, jittered(cmd.Duration));
    return completeExecutionRelease(scope, std::move(hold), injector_->ReleaseKey(key));
  }
  if (type == "type") {
    return executeInput(scope, [&] { return injector_->TypeText(cmd.Text); });
  }
  if (type == "mouse") {
    if (cmd.Duration <= 0) {
      return executeInput(scope, [&] { return injector_->MouseClick(cmd.Button); });
    }
    TRY(executeInput(scope, [&] { return injector_->MouseDown(cmd.Button); }));
    base::Error hold = waitForExecutionHold(scope, jittered(cmd.Duration));
    return completeExecutionRelease(scope, std::move(hold), injector_->MouseUp(cmd.Button));
  }
  if (type == "key_combo") {
    if (cmd.Duration > 0) return executeHeldKeyCombo(cmd.Keys, jittered(cmd.Duration), scope);
    return executeInput(scope, [&] { return injector_->KeyCombo(cmd.Keys); });
  }
  if (type == "vjoy_button") {
    if (!vjoy_) return {};
    const uint64_t device = TRY(resolveVJoyDeviceID(cmd.DeviceID));
    if (cmd.Pressed) {
      return executeInput(scope, [&] { return vjoy_->SetButton(device, cmd.VJoyBtn, true); });
    }
    base::Error err = vjoy_->SetButton(device, cmd.VJoyBtn, false);
    if (err && scope) scope->ReleaseFailed();
    return err;
  }
  if (type == "vjoy_axis") {
    if (!axis_) return {};
    const uint64_t device = TRY(resolveVJoyDeviceID(cmd.DeviceID));
    return executeInput(scope,
                        [&] { return axis_->SetImmediate(device, cmd.Axis, cmd.Value); });
  }
  if (type == "vjoy_axis_smooth") {
    if (!axis_) return {};
    const uint64_t device = TRY(resolveVJoyDeviceID(cmd.DeviceID));
    if (!scope) return axis_->Interpolate(device, cmd.Axis, cmd.Value, cmd.Duration, cmd.Easing);
    auto* scoped = dynamic_cast<engine::ScopedAxisInterpolator*>(axis_.get());
    if (!scoped) return base::Error::New("axis interpolator lacks execution ownership");
    return scoped->InterpolateForExecution(scope, device, cmd.Axis, cmd.Value, cmd.Duration,
                                           cmd.Easing);
  }
  return base::Error::Format("unknown command type: {}", type);
}

}  // namespace ombrel::executor
