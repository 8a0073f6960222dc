// The one process-wide reader of game controllers: the list of attached HID joysticks and
// game pads, the pressed state of every button of each, and a queue of button changes. A
// dedicated thread owns the raw-input source and does all writing; readers call Devices,
// GetDeviceState, Ready and Events from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/errors/error.h"
#include "engine/rawinput/device.h"
#include "platform/input/raw_hid.h"

namespace ombrel::rawinput {

inline constexpr size_t kEventQueueCapacity = 256;
// Input larger than the header and 4096 bytes of data is dropped.
inline constexpr size_t kRawInputBufferSize = 4120;

struct Event {
  std::shared_ptr<const rawinput::Device> Device{};  // the provider's record; records never change
  int Button = 0;                          // the HID usage: the 1-based button number
  bool Pressed = false;
};

// What one input report says about buttons.
struct buttonStateSnapshot {
  std::set<uint16_t> pressed{};
  std::set<uint16_t> observed{};
  void observeButton(uint16_t u) { observed.insert(u); }
  void observeButtonRange(int min, int max);
  void observeButtonCap(const platform::HidpButtonCaps& cap);
  void pressButton(uint16_t u) {
    pressed.insert(u);
    observed.insert(u);
  }
  bool hasObservedButtons() const { return !observed.empty(); }
};

struct buttonStateChanges {
  std::vector<uint16_t> pressed{};
  std::vector<uint16_t> released{};
};
// Platform-free: stores the observed usages' new states; unobserved usages keep theirs.
buttonStateChanges applyButtonStateSnapshot(std::map<uint16_t, bool>* states,
                                            const std::set<uint16_t>& pressed,
                                            const std::set<uint16_t>& observed);

class Provider {
 public:
  using BackendFactory = std::function<std::unique_ptr<platform::RawInputBackend>()>;
  explicit Provider(BackendFactory backend);
  ~Provider();  // stops and joins the thread
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // The first call starts the message thread; later calls return at once. Never fails.
  base::Error Start();
  // The first call ends the thread; a stopped provider cannot start again.
  void Stop();
  // True from registration and the first enumeration until the loop ends or Stop.
  bool Ready() const { return ready_.load(); }
  std::vector<Device> Devices() const;
  base::Channel<Event>& Events() { return events_; }
  void DrainEvents();
  // Any state key answering to the device text has the button pressed.
  bool GetDeviceState(std::string_view device_text, int button) const;

 private:
  void runMessageLoop();
  bool isStopped() const { return stopped_.load(); }
  void enumerateDevices();
  void handleDeviceArrival(uintptr_t handle);
  void handleDeviceRemoval(uintptr_t handle);
  void handleRawInput(const std::vector<uint8_t>& data);
  std::shared_ptr<const Device> getDeviceInfo(uintptr_t handle);
  std::vector<buttonStateSnapshot> readButtonUsages(const platform::HidPreparsedData& preparsed,
                                                    const std::vector<platform::HidpButtonCaps>& caps,
                                                    const uint8_t* data, size_t filled);
  void updateButtonStates(const std::shared_ptr<const Device>& device,
                          const buttonStateSnapshot& snapshot);
  std::vector<std::string> stateKeysForBinding(std::string_view device_text) const;
  void sendEvent(Event e);

  BackendFactory backend_factory_;
  std::unique_ptr<platform::RawInputBackend> backend_;  // the message thread's
  std::set<uintptr_t> refused_;  // the message thread's: devices refused until removed

  mutable std::shared_mutex devicesMu_;
  std::map<uintptr_t, std::shared_ptr<const Device>> devices_;
  mutable std::shared_mutex buttonStatesMu_;
  std::map<std::string, std::map<uint16_t, bool>> buttonStates_;
  mutable std::shared_mutex windowMu_;
  bool window_ = false;  // the message source is open
  base::Channel<Event> events_{kEventQueueCapacity};
  std::atomic<bool> stopped_{false};
  std::once_flag stopOnce_;
  std::once_flag startOnce_;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// The process-wide provider over this machine's HID devices, created on first use; never
// started here.
std::shared_ptr<Provider> GetProvider();

}  // namespace ombrel::rawinput
