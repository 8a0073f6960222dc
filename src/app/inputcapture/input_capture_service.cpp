#include "app/inputcapture/input_capture_service.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "engine/ptt/key_names.h"

namespace ombrel::app {
namespace {

constexpr int32_t kMaxVirtualKey = 222;

struct Modifier {
  int32_t virtual_key;
  std::string_view name;
};
constexpr Modifier kModifiers[] = {{160, "LSHIFT"}, {161, "RSHIFT"}, {162, "LCTRL"},
                                   {163, "RCTRL"},  {164, "LALT"},   {165, "RALT"}};

bool shouldSkipCaptureVK(int32_t vk) { return vk == 16 || vk == 17 || vk == 18; }
bool shouldSkipBindingCaptureVK(int32_t vk) { return shouldSkipCaptureVK(vk) || (vk >= 160 && vk <= 165); }

std::string normaliseCapturedKeyToken(std::string_view name) {
  std::string trimmed(base::TrimUnicodeSpace(name));
  std::string upper = base::ToUpperASCII(trimmed);
  for (const Modifier& m : kModifiers) {
    if (upper == m.name) return upper;
  }
  if (upper == "LCONTROL") return "LCTRL";
  if (upper == "RCONTROL") return "RCTRL";
  return trimmed;
}

bool isCapturedModifierKey(std::string_view token) {
  return std::any_of(std::begin(kModifiers), std::end(kModifiers),
                     [&](const Modifier& m) { return m.name == token; });
}

std::string formatKeyboardBindingWithModifiers(platform::KeyState& keys, std::string_view name) {
  std::string token = normaliseCapturedKeyToken(name);
  if (token.empty() || isCapturedModifierKey(token)) return token;
  std::string out;
  for (const Modifier& m : kModifiers) {
    if (platform::KeyDown(keys, m.virtual_key)) out += std::string(m.name) + "+";
  }
  return out + token;
}

// Everything one capture watches, with the baselines taken at its start.
class CaptureLoop {
 public:
  CaptureLoop(platform::KeyState& keys, platform::JoystickReader& joysticks, rawinput::Provider& provider,
              base::Clock& clock, bool binding_mode)
      : keys_(keys), joysticks_(joysticks), provider_(provider), clock_(clock), binding_mode_(binding_mode) {}

  base::Result<std::string> Run(const std::atomic<bool>& cancel, const std::function<void()>& after_tick) {
    for (int i = 0; i < kCaptureJoysticks; ++i) {
      joystick_baseline_[i] = vjoy::ReadJoystickState(joysticks_, static_cast<uint32_t>(i)).value_or(vjoy::JoystickSnapshot{});
    }
    (void)provider_.Start();
    // waitForRawInputCaptureReady: keyboard and joysticks are watched meanwhile only when it
    // gives up; raw input then joins when it becomes ready.
    for (auto waited = std::chrono::milliseconds(0); !provider_.Ready() && waited < kCaptureRawInputReadyWait &&
                                                      !cancel.load();
         waited += kCaptureRawInputReadyCheck) {
      (void)clock_.Sleep(base::Context::Background(), kCaptureRawInputReadyCheck);
    }
    if (provider_.Ready()) TakeRawInputBaseline();
    for (int32_t vk = 1; vk <= kMaxVirtualKey; ++vk) {
      if (platform::KeyDown(keys_, vk)) key_baseline_.insert(vk);
    }

    base::Ticker ticker = clock_.NewTicker(kCapturePollInterval);
    for (;;) {
      if (!ticker.C().Receive(base::Context::Background())) {
        return base::Failf("capture loop ended unexpectedly");
      }
      std::optional<std::string> result;
      if (cancel.load()) return base::Failf("cancelled");
      if (!raw_ready_ && provider_.Ready()) TakeRawInputBaseline();
      if (raw_ready_) result = detectRawInputButtonPress();
      if (!result) result = detectNewVirtualKeyPress();
      if (!result) result = detectJoystickButtonPress();
      if (after_tick) after_tick();
      if (result) return *result;
    }
  }

 private:
  void TakeRawInputBaseline() {
    provider_.DrainEvents();
    raw_ready_ = true;
    raw_baseline_.clear();  // prepareRawInputCaptureBaseline
    for (const rawinput::Device& d : provider_.Devices()) {
      std::string text = rawinput::DeviceBindingName(&d);
      if (text.empty()) continue;
      std::set<int>& held = raw_baseline_[text];
      for (int b = 1; b <= d.ButtonCount; ++b) {
        if (provider_.GetDeviceState(text, b)) held.insert(b);
      }
    }
  }

  std::optional<std::string> detectRawInputButtonPress() {
    while (std::optional<rawinput::Event> e = provider_.Events().TryReceive()) {
      std::string text = rawinput::DeviceBindingName(e->Device.get());
      if (!e->Device || e->Button < 1 || text.empty()) continue;
      auto entry = raw_baseline_.find(text);
      if (e->Pressed) {
        if (entry == raw_baseline_.end() || !entry->second.contains(e->Button)) {
          return rawinput::FormatDeviceButtonBindingForDevice(e->Device.get(), e->Button);
        }
      } else if (entry != raw_baseline_.end()) {
        entry->second.erase(e->Button);
      }
    }
    return detectRawInputStatePress();
  }

  // Presses the queue missed (a full queue drops events): exactly one new press counts.
  std::optional<std::string> detectRawInputStatePress() {
    int presses = 0;
    std::optional<std::string> first;
    for (const rawinput::Device& d : provider_.Devices()) {
      std::string text = rawinput::DeviceBindingName(&d);
      if (text.empty() || d.ButtonCount <= 0) continue;
      auto entry = raw_baseline_.find(text);
      if (entry == raw_baseline_.end()) {
        std::set<int>& held = raw_baseline_[text];  // seen for the first time: held counts as held
        for (int b = 1; b <= d.ButtonCount; ++b) {
          if (provider_.GetDeviceState(text, b)) held.insert(b);
        }
        continue;
      }
      for (int b = 1; b <= d.ButtonCount; ++b) {
        const bool down = provider_.GetDeviceState(text, b);
        if (!down) {
          entry->second.erase(b);
        } else if (!entry->second.contains(b)) {
          if (++presses == 1) first = rawinput::FormatDeviceButtonBinding(text, b);
        }
      }
    }
    if (presses == 1) return first;
    return std::nullopt;
  }

  std::optional<std::string> detectNewVirtualKeyPress() {
    std::string candidate;
    for (int32_t vk = 1; vk <= kMaxVirtualKey; ++vk) {
      if (binding_mode_ ? shouldSkipBindingCaptureVK(vk) : shouldSkipCaptureVK(vk)) continue;
      if (!platform::KeyDown(keys_, vk)) {
        key_baseline_.erase(vk);
        continue;
      }
      if (key_baseline_.contains(vk)) continue;
      candidate = captureKeyName(vk);
      if (binding_mode_) candidate = formatKeyboardBindingWithModifiers(keys_, candidate);
      break;
    }
    // resolveDelayedCaptureCandidate
    const base::MonoTime now = clock_.Now();
    if (candidate.empty()) {
      waiting_.reset();
      return std::nullopt;
    }
    if (waiting_ && waiting_->first == candidate) {
      if (now - waiting_->second >= kCaptureKeyConfirmation) return candidate;
      return std::nullopt;
    }
    waiting_ = std::make_pair(candidate, now);
    return std::nullopt;
  }

  std::optional<std::string> detectJoystickButtonPress() {
    for (int i = 0; i < kCaptureJoysticks; ++i) {
      base::Result<vjoy::JoystickSnapshot> state = vjoy::ReadJoystickState(joysticks_, static_cast<uint32_t>(i));
      if (!state) continue;
      vjoy::JoystickSnapshot& baseline = joystick_baseline_[i];
      if (std::optional<uint32_t> button = vjoy::DetectJoystickButtonPress(baseline, *state)) {
        // formatJoystickCaptureBinding: the binding names the one raw-input device that shows
        // the same button newly down.
        std::vector<rawinput::Device> devices = provider_.Devices();
        std::optional<rawinput::Device> device = rawinput::UniqueDeviceWithPressedButton<rawinput::Device>(
            devices, *button, [&](const std::string& text, int64_t b) {
              auto entry = raw_baseline_.find(text);
              return entry != raw_baseline_.end() && !entry->second.contains(static_cast<int>(b)) &&
                     provider_.GetDeviceState(text, static_cast<int>(b));
            });
        if (device) return rawinput::FormatDeviceButtonBindingForDevice(&*device, *button);
        continue;  // tried again next tick
      }
      // refreshJoystickCaptureBaseline
      baseline.Buttons &= state->Buttons;
      if (baseline.ButtonNum != state->ButtonNum) baseline.ButtonNum = 0;
      std::erase_if(baseline.PressedHigh, [&](uint32_t b) {
        return std::find(state->PressedHigh.begin(), state->PressedHigh.end(), b) == state->PressedHigh.end();
      });
    }
    return std::nullopt;
  }

  platform::KeyState& keys_;
  platform::JoystickReader& joysticks_;
  rawinput::Provider& provider_;
  base::Clock& clock_;
  const bool binding_mode_;
  bool raw_ready_ = false;
  std::map<std::string, std::set<int>> raw_baseline_;
  std::set<int32_t> key_baseline_;
  vjoy::JoystickSnapshot joystick_baseline_[kCaptureJoysticks];
  std::optional<std::pair<std::string, base::MonoTime>> waiting_;  // delayedCaptureCandidate
};

}  // namespace

std::string captureKeyName(int32_t virtual_key) {
  static const std::unordered_map<int32_t, std::string_view> names = [] {
    std::unordered_map<int32_t, std::string_view> m;
    for (const ptt::KeyName& k : ptt::KeyNames()) m.emplace(k.virtual_key, k.name);
    return m;
  }();
  auto it = names.find(virtual_key);
  if (it != names.end()) return std::string(it->second);
  return fmt::format("VK_{:02X}", virtual_key);
}

InputCaptureService::InputCaptureService(InputCaptureOptions options)
    : keys_(options.key_state ? std::move(options.key_state) : platform::SystemKeyState()),
      joysticks_(options.joysticks ? std::move(options.joysticks) : platform::SystemJoystickReader()),
      provider_(options.provider ? std::move(options.provider) : rawinput::GetProvider()),
      clock_(options.clock ? *options.clock : base::SystemClock()),
      after_tick_(std::move(options.after_tick)) {}

void InputCaptureService::SetContext(std::shared_ptr<EventEmitter> events) {
  std::lock_guard lk(mu_);
  events_ = std::move(events);
}

void InputCaptureService::Emit(std::string_view name, std::string_view payload) {
  std::shared_ptr<EventEmitter> events;
  {
    std::lock_guard lk(mu_);
    events = events_;
  }
  if (events) events->Emit(name, payload);
}

base::Result<std::string> InputCaptureService::CaptureNextKey() { return captureNext(false); }
base::Result<std::string> InputCaptureService::CaptureNextBinding() { return captureNext(true); }

void InputCaptureService::CancelCapture() {
  std::lock_guard lk(mu_);
  if (cancel_) cancel_->store(true);
}

void InputCaptureService::Shutdown() {
  std::lock_guard lk(mu_);
  shut_down_ = true;
  if (cancel_) cancel_->store(true);
}

base::Result<std::string> InputCaptureService::captureNext(bool binding_mode) {
  // Each capture has its own cancel signal, and capturing stays set until its loop has ended,
  // so a cancelled loop never runs beside a new one.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(mu_);
    if (shut_down_) return base::Failf("the application is closing");
    if (capturing_) return base::Failf("already capturing");
    capturing_ = true;
    cancel_ = cancel;
  }
  Emit("ombrel:key-capture-start", "null");
  CaptureLoop loop(*keys_, *joysticks_, *provider_, clock_, binding_mode);
  base::Result<std::string> result = loop.Run(*cancel, after_tick_);
  if (result) {
    base::JsonWriter w;
    w.BeginObject().StringField("key", *result).EndObject();
    if (base::Result<std::string> payload = w.Finish()) Emit("ombrel:key-capture-end", *payload);
  }
  std::lock_guard lk(mu_);
  capturing_ = false;
  cancel_.reset();
  return result;
}

}  // namespace ombrel::app
