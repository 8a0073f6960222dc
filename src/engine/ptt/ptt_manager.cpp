#include "engine/ptt/ptt_manager.h"

#include <algorithm>
#include <exception>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "engine/ptt/controller_buttons.h"
#include "engine/rawinput/controller_input.h"

namespace ombrel::ptt {

PTTManager::PTTManager(PTTManagerOptions options)
    : clock_(options.clock ? *options.clock : base::SystemClock()),
      key_state_(std::move(options.key_state)),
      controllers_(options.controllers ? std::move(options.controllers)
                                       : rawinput::SystemControllerInput()) {}

PTTManager::~PTTManager() { (void)Stop(); }

bool PTTManager::IsPressed() { return is_pressed_.load(std::memory_order_acquire); }

void PTTManager::OnPress(engine::PTTCallback cb) {
  std::unique_lock lk(mu_);
  on_press_ = std::move(cb);
}

void PTTManager::OnRelease(engine::PTTCallback cb) {
  std::unique_lock lk(mu_);
  on_release_ = std::move(cb);
}

base::Error PTTManager::SetBinding(const std::string& binding) {
  base::Result<PTTBinding> parsed = ParsePTTBinding(binding);
  std::unique_lock lk(mu_);
  binding_ = binding;
  PTTBinding b = parsed.value_or(PTTBinding{});
  input_type_ = b.InputType;
  vk_code_ = b.VKCode;
  joystick_id_ = b.JoystickID;
  button_index_ = b.ButtonIndex;
  raw_input_device_name_ = b.RawInputDeviceName;
  legacy_joystick_ = b.LegacyJoystick;
  // The next poll sees a held control as a new press.
  is_pressed_ = false;
  lk.unlock();
  {
    std::lock_guard wake(control_mu_);
    ++binding_changes_;
  }
  control_cv_.notify_all();
  WakeFromQuiet();
  return parsed ? base::Error() : parsed.error();
}

void PTTManager::SetSource(const std::string& source) {
  std::unique_lock lk(mu_);
  source_ = source;
}

base::Error PTTManager::Start() {
  std::lock_guard life(lifecycle_mu_);
  if (running_) return {};
  base::CancelableContext stop = base::WithCancel(base::Context::Background());
  {
    std::unique_lock lk(mu_);
    stop_ = stop.cancel;
    is_pressed_ = false;
    running_ = true;
    stopping_ = false;
  }
  task_ = base::Thread("PTT", [this, ctx = stop.ctx] { PollTask(ctx); });
  return {};
}

base::Error PTTManager::Stop() {
  std::lock_guard life(lifecycle_mu_);
  if (!running_) {
    std::unique_lock lk(mu_);
    is_pressed_ = false;
    return {};
  }
  {
    std::unique_lock lk(mu_);
    is_pressed_ = false;
    if (!stopping_) {
      stopping_ = true;
      stop_();
    }
  }
  if (task_.joinable()) task_.join();
  std::unique_lock lk(mu_);
  running_ = false;
  stopping_ = false;
  is_pressed_ = false;
  return {};
}

engine::PTTDebugInfo PTTManager::DebugInfo() {
  std::shared_lock lk(mu_);
  return engine::PTTDebugInfo{
      .Source = source_,
      .Binding = binding_,
      .InputType = input_type_,
      .JoystickID = joystick_id_,
      .ButtonIndex = button_index_,
      .RawInputDeviceName = raw_input_device_name_,
      .LegacyJoystick = legacy_joystick_,
  };
}

void PTTManager::PollTask(base::Context stop) {
  // A fault in a step (a throwing callback among them) must not end push-to-talk for the rest
  // of the session: the loop starts again after a pause, until the stop signal.
  for (;;) {
    try {
      PollLoop(stop);
      return;
    } catch (const std::exception& e) {
      base::Logf("[PTT] panic in pollLoop: {} — restarting", e.what());
    } catch (...) {
      base::Logf("[PTT] panic in pollLoop: {} — restarting", "unknown fault");
    }
    if (clock_.Sleep(stop, kPollRestartDelay)) return;
  }
}

namespace {

// The poll after one due at `due`, seen at `now`: the next on the grid, or, when the task lags,
// the latest one not after now (polled at once; the others missed are skipped, as a ticker
// whose one slot is full skips them).
base::MonoTime NextDue(base::MonoTime due, base::MonoTime now) {
  const base::MonoTime next = due + kPollInterval;
  if (next > now) return next;
  return due + kPollInterval * ((now - due) / kPollInterval);
}

}  // namespace

// Polls every 16 ms. A key state that hears its devices' events says, after a read, how long
// that reading holds unless an event comes: the task then sleeps until an event, a new binding,
// the stop signal or the end of that time, and reads at once when it wakes, so a press is seen
// no later than before, without the idle polls between.
void PTTManager::PollLoop(const base::Context& stop) {
  InputListener listener{this};
  for (;;) {
    if (!WaitForControl(stop)) return;
    base::MonoTime due = clock_.Now() + kPollInterval;
    for (bool polling = true; polling;) {
      if (clock_.SleepUntil(stop, due)) return;
      {
        std::lock_guard wake(wake_mu_);
        woken_ = false;  // anything from here on comes after this poll's read began
      }
      if (PollStep(stop) == StepEnd::kStop) return;
      int32_t key = 0;
      {
        std::shared_lock lk(mu_);
        polling = HasControlLocked();
        if (input_type_ != kInputRawInput && input_type_ != kInputVJoy) key = vk_code_;
      }
      due = NextDue(due, clock_.Now());
      if (!polling || key == 0) continue;
      const std::chrono::nanoseconds quiet = Keys().QuietFor(key);
      if (quiet <= std::chrono::nanoseconds::zero() || !listener.HeardSinceBefore(Keys())) continue;
      if (SleepWhileQuiet(stop, clock_.Now() + quiet)) return;
      due = clock_.Now();
    }
  }
}

bool PTTManager::InputListener::HeardSinceBefore(platform::KeyState& keys) {
  if (id != 0) return true;
  if (!refused) {
    id = keys.AddInputListener([m = manager] { m->WakeFromQuiet(); });
    refused = id == 0;
    state = &keys;
  }
  return false;  // an event during the read just made may have gone unheard
}

PTTManager::InputListener::~InputListener() {
  if (id != 0) state->RemoveInputListener(id);
}

void PTTManager::WakeFromQuiet() {
  std::lock_guard wake(wake_mu_);
  woken_ = true;
  if (wake_quiet_) wake_quiet_();
}

bool PTTManager::SleepWhileQuiet(const base::Context& stop, base::MonoTime until) {
  base::CancelableContext quiet = base::WithCancel(stop);
  {
    std::lock_guard wake(wake_mu_);
    // An event or a binding that came after the read: poll on the grid as usual.
    if (woken_) {
      quiet.cancel();
      return false;
    }
    wake_quiet_ = quiet.cancel;
  }
  (void)clock_.SleepUntil(quiet.ctx, until);
  {
    std::lock_guard wake(wake_mu_);
    wake_quiet_ = nullptr;
  }
  quiet.cancel();
  return stop.IsDone();
}

// mu_ is never taken under control_mu_: Stop fires the stop signal under mu_, and the signal's
// wake-up takes control_mu_.
bool PTTManager::WaitForControl(const base::Context& stop) {
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard wake(control_mu_);
      seen = binding_changes_;
    }
    {
      std::shared_lock lk(mu_);
      if (HasControlLocked()) return true;
    }
    const uint64_t id = stop.OnDone([this] {
      { std::lock_guard wake(control_mu_); }
      control_cv_.notify_all();
    });
    std::unique_lock wake(control_mu_);
    control_cv_.wait(wake, [&] { return stop.IsDone() || binding_changes_ != seen; });
    wake.unlock();
    stop.RemoveOnDone(id);
    if (stop.IsDone()) return false;
  }
}

bool PTTManager::HasControlLocked() const {
  if (input_type_ == kInputRawInput) return !raw_input_device_name_.empty() && button_index_ != 0;
  if (input_type_ == kInputVJoy) return button_index_ != 0;
  return vk_code_ != 0;
}

PTTManager::StepEnd PTTManager::PollStep(const base::Context& stop) {
  bool was_pressed = false, pressed = false;
  engine::PTTCallback on_press, on_release;
  std::string source;
  {
    // Held across the read so a binding set meanwhile applies from the next poll on; released
    // by unwinding if the read faults.
    std::unique_lock lk(mu_);
    if (stop.IsDone()) return StepEnd::kStop;
    was_pressed = is_pressed_;
    pressed = ReadControlLocked();
    is_pressed_ = pressed;
    on_press = on_press_;
    on_release = on_release_;
    source = source_;
  }
  if (stop.IsDone()) return StepEnd::kStop;
  if (!was_pressed && pressed && on_press) on_press(source);
  if (was_pressed && !pressed && on_release) on_release(source);
  return StepEnd::kContinue;
}

bool PTTManager::ReadControlLocked() {
  if (input_type_ == kInputRawInput) {
    if (raw_input_device_name_.empty() || button_index_ == 0) return false;
    if (controllers_->RawInputButtonDown(raw_input_device_name_, button_index_)) return true;
    if (!legacy_joystick_) return false;
    base::Result<bool> winmm = controllers_->IsJoystickButtonPressed(joystick_id_, button_index_);
    return winmm && *winmm;
  }
  if (input_type_ == kInputVJoy) {
    bool winmm_pressed = false;
    if (button_index_ != 0) {
      base::Result<bool> winmm =
          controllers_->IsJoystickButtonPressed(joystick_id_, button_index_);
      winmm_pressed = winmm && *winmm;
    }
    if (legacy_joystick_ && winmm_pressed && UpgradeLegacyJoystickLocked()) return true;
    if (!raw_input_device_name_.empty() && button_index_ != 0 &&
        controllers_->RawInputButtonDown(raw_input_device_name_, button_index_))
      return true;
    return winmm_pressed;
  }
  if (vk_code_ == 0) return false;
  return platform::KeyDown(Keys(), vk_code_);
}

// A legacy joystick number names no particular controller; when exactly one raw-input device
// shows the same button down, the binding follows that device from now on (the joystick stays
// as the fallback).
bool PTTManager::UpgradeLegacyJoystickLocked() {
  if (!legacy_joystick_ || button_index_ == 0 || !raw_input_device_name_.empty()) return false;
  std::optional<platform::ControllerDevice> device = deviceWithPressedButton(
      controllers_->RawInputDevices(), button_index_,
      [&](const std::string& key, uint64_t button) {
        return controllers_->RawInputButtonDown(key, button);
      });
  if (!device) return false;
  input_type_ = kInputRawInput;
  raw_input_device_name_ = rawInputDeviceStateKey(*device);
  return true;
}

platform::KeyState& PTTManager::Keys() {
  std::call_once(key_state_once_, [this] {
    if (!key_state_) key_state_ = platform::SystemKeyState();
  });
  return *key_state_;
}

std::shared_ptr<PTTManager> NewPTTManager() { return std::make_shared<PTTManager>(); }

}  // namespace ombrel::ptt
