// PTTManager watches one push-to-talk control (a key or mouse button, a raw-input controller
// button, or a legacy joystick button) on a 16 ms poll task and calls its press and release
// handlers on that task when the control goes down and comes up. Between a key state's input
// events the task sleeps instead of polling an unchanged reading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "engine/ptt/binding.h"
#include "engine/interfaces/speech_input.h"
#include "platform/input/controller_input.h"
#include "platform/input/key_state.h"

namespace ombrel::ptt {

inline constexpr std::chrono::milliseconds kPollInterval{16};
// The pause before a poll loop that faulted starts again.
inline constexpr std::chrono::milliseconds kPollRestartDelay{100};

struct PTTManagerOptions {
  // Null: the process-wide key state, bound at the first poll that needs it.
  std::shared_ptr<platform::KeyState> key_state;
  // Null: the process-wide controller input (rawinput::SystemControllerInput).
  std::shared_ptr<platform::ControllerInput> controllers;
  // Null: the system clock. Must outlive the manager.
  base::Clock* clock = nullptr;
};

class PTTManager final : public engine::PTTProvider, public engine::PTTDebugProvider {
 public:
  explicit PTTManager(PTTManagerOptions options = {});
  ~PTTManager() override;
  PTTManager(const PTTManager&) = delete;
  PTTManager& operator=(const PTTManager&) = delete;

  // The state seen by the last poll; never waits for a poll in progress.
  bool IsPressed() override;
  void OnPress(engine::PTTCallback cb) override;
  void OnRelease(engine::PTTCallback cb) override;
  // Installs a binding (see ParsePTTBinding); may be called while polling runs. A press in
  // progress ends without a release callback. A refused binding leaves the manager inert.
  base::Error SetBinding(const std::string& binding) override;
  void SetSource(const std::string& source) override;
  // Starts the poll task unless it runs. Never fails.
  base::Error Start() override;
  // Stops the poll task and waits for it; no release callback. Never fails. Must not be called
  // from a press or release callback of the same manager.
  base::Error Stop() override;

  engine::PTTDebugInfo DebugInfo() override;

 private:
  enum class StepEnd { kContinue, kStop };

  void PollTask(base::Context stop);
  void PollLoop(const base::Context& stop);
  StepEnd PollStep(const base::Context& stop);
  // False: a binding that names nothing to read (none, or a refused one). Polling it would
  // only ever read "up", so the task waits for another binding instead of ticking.
  bool HasControlLocked() const;
  // Until the binding names a control (true) or the stop signal (false).
  bool WaitForControl(const base::Context& stop);
  // The poll task's listener for the key state's input events, from its first quiet reading
  // until the loop ends.
  struct InputListener {
    PTTManager* manager;
    platform::KeyState* state = nullptr;
    uint64_t id = 0;
    bool refused = false;
    // Whether the listener was in place before the last read (so no event since then went
    // unheard); starts listening the first time. Always false for a key state that hears no
    // events, whose quiet could not be cut short.
    bool HeardSinceBefore(platform::KeyState& keys);
    ~InputListener();
  };
  // An input event or a new binding: a quiet sleep ends, or the next one does not begin.
  void WakeFromQuiet();
  // Until `until`, an input event, a new binding or the stop signal; true on the stop signal.
  bool SleepWhileQuiet(const base::Context& stop, base::MonoTime until);
  bool ReadControlLocked();
  bool RawInputDownLocked();
  bool UpgradeLegacyJoystickLocked();
  platform::KeyState& Keys();

  base::Clock& clock_;
  std::shared_ptr<platform::KeyState> key_state_;  // guarded by key_state_once_
  std::once_flag key_state_once_;
  const std::shared_ptr<platform::ControllerInput> controllers_;

  std::shared_mutex mu_;
  std::string input_type_;
  std::string binding_;
  std::string source_;
  int32_t vk_code_ = 0;
  uint64_t joystick_id_ = 0;
  uint64_t button_index_ = 0;
  std::string raw_input_device_name_;
  bool legacy_joystick_ = false;
  // Written under mu_, read without it: a poll step holds mu_ across its read of the control,
  // which may be a round trip to the display server, and IsPressed is asked on the audio thread.
  std::atomic<bool> is_pressed_{false};
  engine::PTTCallback on_press_;
  engine::PTTCallback on_release_;
  base::CancelFunc stop_;  // fires the running task's stop signal
  bool running_ = false;
  bool stopping_ = false;

  // Wakes a task waiting for a binding; taken before mu_, never while mu_ is held.
  std::mutex control_mu_;
  std::condition_variable control_cv_;
  uint64_t binding_changes_ = 0;  // control_mu_; counts SetBinding calls

  // Ends a quiet sleep of the poll task; the innermost lock (nothing is taken under it but the
  // quiet context's own).
  std::mutex wake_mu_;
  bool woken_ = false;           // an input event or a binding since the last read began
  base::CancelFunc wake_quiet_;  // the quiet sleep in progress

  std::mutex lifecycle_mu_;  // serialises Start and Stop; taken before mu_
  std::thread task_;
};

// A manager on the process-wide key state, controller input and clock.
std::shared_ptr<PTTManager> NewPTTManager();

}  // namespace ombrel::ptt
