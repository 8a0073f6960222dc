#include "platform/input/x11_key_state.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "platform/input/x11_virtual_keys.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A reading is trusted only once it was taken this long after the last input event seen: the
// raw event reaches us just before the server applies the press or release it describes.
constexpr auto kSettle = std::chrono::milliseconds(50);
// However quiet the devices, a reading is taken afresh at least this often, so that an event
// lost on the way cannot leave a key held for longer.
constexpr auto kMaxAge = std::chrono::milliseconds(500);

// Readers poll every 16 ms; a round trip to the server for each would cost more than all the
// rest of an idle poll. The server's raw key and button events, selected on the root window of
// a second connection that a thread of ours waits on, say when anything changed: between them
// the last reading is still the state, and a reader may sleep until the next one.
class X11KeyState final : public KeyState {
 public:
  // events: a second connection to the same display for the raw events, or null.
  X11KeyState(Display* display, Display* events) : display_(display) {
    for (int32_t vk = 0; vk < static_cast<int32_t>(keycodes_.size()); ++vk) {
      for (uint32_t sym : KeysymsForVirtualKey(vk)) {
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code != 0) keycodes_[static_cast<size_t>(vk)].push_back(code);
      }
    }
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
      int major = 2, minor = 1;
      if (XIQueryVersion(display_, &major, &minor) == Success && major >= 2) {
        int device = 0;
        if (XIGetClientPointer(display_, None, &device)) xi_pointer_ = device;
        // Raw events reach every client that selects them on the root, grabs or not (2.1 on).
        if (events && (minor >= 1 || major > 2)) ListenOn(events, opcode);
      }
    }
    if (!events_ && events) CloseXDisplay(events);
  }
  ~X11KeyState() override {
    if (events_) {
      const uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
      listener_.join();
      ::close(wake_fd_);
      CloseXDisplay(events_);
    }
    CloseXDisplay(display_);
  }

  uint16_t GetAsyncKeyState(int32_t virtual_key) override {
    std::lock_guard lk(mu_);
    Live();
    return Down(virtual_key) ? kKeyDownBit : 0;
  }

  std::chrono::nanoseconds QuietFor(int32_t virtual_key) override {
    std::lock_guard lk(mu_);
    const Reading& r = PointerButtonForVirtualKey(virtual_key) ? pointer_read_ : keys_read_;
    if (!Fresh(r)) return {};
    return std::max(std::chrono::nanoseconds::zero(), kMaxAge - (SteadyClock::now() - r.at));
  }

  uint64_t AddInputListener(std::function<void()> fn) override {
    if (!events_) return 0;
    std::lock_guard lk(listeners_mu_);
    listeners_.emplace(++next_listener_, std::move(fn));
    return next_listener_;
  }

  void RemoveInputListener(uint64_t id) override {
    std::lock_guard lk(listeners_mu_);
    listeners_.erase(id);
  }

 private:
  struct Reading {
    SteadyClock::time_point at{};
    bool valid = false;
  };

  // A connection that broke is opened again for the next reading (the one that met the break
  // read nothing held). The raw events' connection is not: its thread ends, and every reading is
  // then taken afresh.
  void Live() {
    if (!XConnectionLost(display_)) return;
    Display* d = OpenXDisplay(DisplayString(display_));
    if (!d) return;
    CloseXDisplay(display_);
    display_ = d;
    pointer_read_ = keys_read_ = Reading{};
  }

  bool Down(int32_t vk) {
    if (int button = PointerButtonForVirtualKey(vk)) {
      if (!Fresh(pointer_read_)) {
        buttons_ = QueryButtons();
        pointer_read_ = {SteadyClock::now(), true};
      }
      return button < 32 && (buttons_ >> button) & 1u;
    }
    if (vk < 0 || vk >= static_cast<int32_t>(keycodes_.size())) return false;
    const std::vector<KeyCode>& codes = keycodes_[static_cast<size_t>(vk)];
    if (codes.empty()) return false;
    if (!Fresh(keys_read_)) {
      XQueryKeymap(display_, keys_.data());
      keys_read_ = {SteadyClock::now(), true};
    }
    for (KeyCode c : codes) {
      if (keys_[c / 8] & (1 << (c % 8))) return true;
    }
    return false;
  }

  // Whether a reading still holds: taken after the input heard of so far had settled, and not
  // too long ago. Without raw events every call reads afresh.
  bool Fresh(const Reading& r) const {
    if (!events_ || listener_ended_.load(std::memory_order_acquire)) return false;
    const SteadyClock::time_point last{SteadyClock::duration(last_input_.load(std::memory_order_acquire))};
    return r.valid && r.at >= last + kSettle && SteadyClock::now() - r.at < kMaxAge;
  }

  void ListenOn(Display* events, int opcode) {
    int major = 2, minor = 1;  // each connection announces the version it speaks
    if (XIQueryVersion(events, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(events, DefaultRootWindow(events), &mask, 1) != Success) return;
    XSync(events, False);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;
    events_ = events;
    xi_opcode_ = opcode;
    listener_ = base::Thread("Input", [this] { Listen(); });
  }

  // The events connection's own thread: asleep until the server sends something.
  void Listen() {
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      bool input = false;
      while (XPending(events_) > 0) {
        XEvent e;
        XNextEvent(events_, &e);
        if (e.type == GenericEvent && e.xcookie.extension == xi_opcode_) input = true;
      }
      if (input) {
        last_input_.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_release);
        std::lock_guard lk(listeners_mu_);
        for (const auto& [id, fn] : listeners_) fn();
      }
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    // Nothing more will be heard: every reading is taken afresh from now on.
    listener_ended_.store(true, std::memory_order_release);
    std::lock_guard lk(listeners_mu_);
    for (const auto& [id, fn] : listeners_) fn();
  }

  // Buttons 1 to 31 down, as a bit mask (bit n: button n).
  uint32_t QueryButtons() {
    Window root = DefaultRootWindow(display_), root_ret = 0, child = 0;
    // The core pointer mask has only buttons 1 to 5; the side buttons (8, 9) need XInput 2.
    if (xi_pointer_ >= 0) {
      double rx = 0, ry = 0, wx = 0, wy = 0;
      XIButtonState buttons{};
      XIModifierState mods{};
      XIGroupState group{};
      if (XIQueryPointer(display_, xi_pointer_, root, &root_ret, &child, &rx, &ry, &wx, &wy,
                         &buttons, &mods, &group)) {
        uint32_t down = 0;
        for (int b = 1; b < 32 && b < buttons.mask_len * 8; ++b) {
          if (XIMaskIsSet(buttons.mask, b)) down |= 1u << b;
        }
        XFree(buttons.mask);
        return down;
      }
    }
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
    return (mask & Button1Mask ? 1u << 1 : 0) | (mask & Button2Mask ? 1u << 2 : 0) |
           (mask & Button3Mask ? 1u << 3 : 0);
  }

  std::mutex mu_;  // one request at a time on the connection; guards the readings
  Display* display_;  // guarded by mu_
  std::array<std::vector<KeyCode>, 256> keycodes_{};
  int xi_pointer_ = -1;

  // The raw events' connection and its thread; null when raw events are not to be had.
  Display* events_ = nullptr;
  int xi_opcode_ = -1;
  int wake_fd_ = -1;  // ends the thread
  std::thread listener_;
  std::atomic<bool> listener_ended_{false};
  // When the last input event came in (steady clock ticks); written by the listening thread.
  std::atomic<SteadyClock::rep> last_input_{SteadyClock::now().time_since_epoch().count()};
  std::mutex listeners_mu_;  // held while listeners run, so a removed one is not running
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t next_listener_ = 0;

  std::array<char, 32> keys_{};
  Reading keys_read_;
  uint32_t buttons_ = 0;
  Reading pointer_read_;
};

}  // namespace

base::Result<std::shared_ptr<KeyState>> NewX11KeyState(const std::string& display_name) {
  Display* d = OpenXDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (d == nullptr) {
    const char* shown = display_name.empty() ? XDisplayName(nullptr) : display_name.c_str();
    return base::Failf("open X display {:?}", shown ? shown : "");
  }
  // The events' connection is a second one: its thread then never contends with readers.
  Display* events = OpenXDisplay(DisplayString(d));
  return std::make_shared<X11KeyState>(d, events);
}

}  // namespace ombrel::platform
