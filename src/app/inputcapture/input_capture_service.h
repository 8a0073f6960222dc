// InputCaptureService (bound to the UI) records the next input the user makes and returns it
// as binding text: a controller button through the raw-input provider, a key or mouse button
// through the virtual-key state, or a joystick button through the joystick readers (named by
// the raw-input device that shows it). Input already held when a capture starts is ignored
// until it is released and pressed again; a key must stay down 150 ms to be taken.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/event_emitter.h"
#include "base/time/clock.h"
#include "base/errors/error.h"
#include "engine/rawinput/provider.h"
#include "engine/vjoy/joystick_state.h"
#include "platform/input/joystick_reader.h"
#include "platform/input/key_state.h"

namespace ombrel::app {

inline constexpr std::chrono::milliseconds kCapturePollInterval{16};
inline constexpr std::chrono::milliseconds kCaptureKeyConfirmation{150};
inline constexpr std::chrono::milliseconds kCaptureRawInputReadyWait{250};
inline constexpr std::chrono::milliseconds kCaptureRawInputReadyCheck{10};
inline constexpr int kCaptureJoysticks = 16;

struct InputCaptureOptions {
  // Null: the process-wide ones.
  std::shared_ptr<platform::KeyState> key_state;
  std::shared_ptr<platform::JoystickReader> joysticks;
  std::shared_ptr<rawinput::Provider> provider;
  base::Clock* clock = nullptr;  // null: the system clock; must outlive the service
  // For tests: called on the capture's thread after each polling tick.
  std::function<void()> after_tick;
};

class InputCaptureService {
 public:
  explicit InputCaptureService(InputCaptureOptions options = {});

  // The window shell's event operation ("ombrel:key-capture-start" and "-end").
  void SetContext(std::shared_ptr<EventEmitter> events);

  // Key mode: a key or mouse button name ("F5", "Mouse1", "VK_5B") or a controller button.
  base::Result<std::string> CaptureNextKey();
  // Binding mode: keys with the held modifiers in front ("LSHIFT+LCTRL+A"); modifiers alone
  // are never taken.
  base::Result<std::string> CaptureNextBinding();
  // Ends a running capture with "cancelled" within one tick; never fails.
  void CancelCapture();
  // At the application's end: cancels a running capture and refuses every later one, so no
  // call waits on a key press the closed window will never ask for.
  void Shutdown();

 private:
  base::Result<std::string> captureNext(bool binding_mode);
  void Emit(std::string_view name, std::string_view payload);

  std::shared_ptr<platform::KeyState> keys_;
  std::shared_ptr<platform::JoystickReader> joysticks_;
  std::shared_ptr<rawinput::Provider> provider_;
  base::Clock& clock_;
  std::function<void()> after_tick_;

  std::mutex mu_;
  bool capturing_ = false;                        // guarded by mu_
  bool shut_down_ = false;                        // guarded by mu_
  std::shared_ptr<std::atomic<bool>> cancel_;     // the running capture's; guarded by mu_
  std::shared_ptr<EventEmitter> events_;          // guarded by mu_
};

// The key-name form of a virtual-key code: its table name, else "VK_%02X".
std::string captureKeyName(int32_t virtual_key);

}  // namespace ombrel::app
