#include "engine/rawinput/provider.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"

namespace ombrel::rawinput {
namespace {

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The scan "\\?\HID#VID_%04X&PID_%04X": the literal text, then up to four hexadecimal digits.
bool ScanVendorProduct(std::string_view path, uint16_t& vendor, uint16_t& product) {
  auto hex = [](std::string_view& s, uint16_t& out) {
    size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < 4 && std::isxdigit(static_cast<unsigned char>(s[n]))) {
      v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, s[n]), nullptr, 16));
      ++n;
    }
    s.remove_prefix(n);
    out = static_cast<uint16_t>(v);
    return n > 0;
  };
  constexpr std::string_view kPrefix = "\\\\?\\HID#VID_";
  if (!path.starts_with(kPrefix)) return false;
  path.remove_prefix(kPrefix.size());
  uint16_t v = 0, p = 0;
  if (!hex(path, v) || !path.starts_with("&PID_")) return false;
  path.remove_prefix(5);
  if (!hex(path, p)) return false;
  vendor = v;
  product = p;
  return true;
}

std::string deviceNameFromPath(std::string_view path) {
  uint16_t vendor = 0, product = 0;
  if (!ScanVendorProduct(path, vendor, product)) return "Unknown HID Device";
  return fmt::format("HID Device (VID_{:04X}:PID_{:04X})", vendor, product);
}

bool InsideCap(const platform::HidpButtonCaps& cap, uint16_t u) {
  return cap.IsRange ? (u >= cap.UsageMin && u <= cap.UsageMax) : u == cap.Usage();
}

}  // namespace

void buttonStateSnapshot::observeButtonRange(int min, int max) {
  for (int u = min; u <= max; ++u) {
    if (u > 0) observed.insert(static_cast<uint16_t>(u));
  }
}

void buttonStateSnapshot::observeButtonCap(const platform::HidpButtonCaps& cap) {
  if (cap.IsRange) {
    if (cap.UsageMin > 0 && cap.UsageMax >= cap.UsageMin) observeButtonRange(cap.UsageMin, cap.UsageMax);
  } else if (cap.Usage() > 0) {
    observeButton(cap.Usage());
  }
}

buttonStateChanges applyButtonStateSnapshot(std::map<uint16_t, bool>* states,
                                            const std::set<uint16_t>& pressed,
                                            const std::set<uint16_t>& observed) {
  buttonStateChanges out;
  if (!states || observed.empty()) return out;
  for (uint16_t u : observed) {
    const bool now = pressed.contains(u);
    bool& state = (*states)[u];
    if (now && !state) out.pressed.push_back(u);
    if (!now && state) out.released.push_back(u);
    state = now;
  }
  return out;
}

Provider::Provider(BackendFactory backend) : backend_factory_(std::move(backend)) {}

Provider::~Provider() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

base::Error Provider::Start() {
  std::call_once(startOnce_, [this] { thread_ = base::Thread("RawInput", [this] { runMessageLoop(); }); });
  return {};
}

void Provider::Stop() {
  std::call_once(stopOnce_, [this] {
    ready_ = false;
    stopped_ = true;
    std::shared_lock lk(windowMu_);
    if (window_) backend_->PostQuit();
  });
}

std::vector<Device> Provider::Devices() const {
  std::shared_lock lk(devicesMu_);
  std::vector<Device> out;
  for (const auto& [_, d] : devices_) out.push_back(*d);
  return out;
}

void Provider::DrainEvents() {
  while (events_.TryReceive()) {
  }
}

bool Provider::GetDeviceState(std::string_view device_text, int button) const {
  // A button is a 16-bit usage, and a device holds states only for the usages it reports:
  // a number outside that names no button, and must not wrap round to one that exists.
  if (button < 1 || button > std::numeric_limits<uint16_t>::max()) return false;
  const std::vector<std::string> keys = stateKeysForBinding(device_text);
  std::shared_lock lk(buttonStatesMu_);
  for (const std::string& key : keys) {
    auto it = buttonStates_.find(key);
    if (it == buttonStates_.end()) continue;
    auto b = it->second.find(static_cast<uint16_t>(button));
    if (b != it->second.end() && b->second) return true;
  }
  return false;
}

std::vector<std::string> Provider::stateKeysForBinding(std::string_view device_text) const {
  const std::string text(base::TrimUnicodeSpace(device_text));
  if (text.empty()) return {};
  std::vector<std::string> keys{text};
  std::shared_lock lk(devicesMu_);
  for (const auto& [_, d] : devices_) {
    if (!rawInputDeviceMatchesBinding(d.get(), text)) continue;
    std::string key = DeviceBindingName(d.get());
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

void Provider::runMessageLoop() {
  if (isStopped()) return;
  ready_ = false;
  backend_ = backend_factory_();
  if (base::Error err = backend_->Open()) {
    backend_->Close();
    return;  // never ready, never retried
  }
  {
    std::unique_lock lk(windowMu_);
    window_ = true;
  }
  if (!isStopped()) {
    enumerateDevices();
    if (!isStopped()) {
      ready_ = true;
      while (!isStopped()) {
        platform::RawInputMessage m = backend_->NextMessage();
        if (m.kind == platform::RawInputMessage::Kind::kQuit) break;
        if (m.kind == platform::RawInputMessage::Kind::kArrival) handleDeviceArrival(m.device);
        if (m.kind == platform::RawInputMessage::Kind::kRemoval) handleDeviceRemoval(m.device);
        if (m.kind == platform::RawInputMessage::Kind::kInput) handleRawInput(m.data);
      }
    }
  }
  ready_ = false;
  std::unique_lock lk(windowMu_);
  window_ = false;
  backend_->Close();
}

void Provider::enumerateDevices() {
  std::optional<std::vector<platform::RawInputDeviceEntry>> list = backend_->DeviceList();
  if (!list) return;
  for (const platform::RawInputDeviceEntry& e : *list) {
    if (e.Type == platform::kRimTypeHid) handleDeviceArrival(e.Handle);
  }
}

void Provider::handleDeviceArrival(uintptr_t handle) {
  std::shared_ptr<const Device> record = getDeviceInfo(handle);
  if (!record) return;
  std::unique_lock lk(devicesMu_);
  devices_[handle] = std::move(record);
}

void Provider::handleDeviceRemoval(uintptr_t handle) {
  std::shared_ptr<const Device> record;
  {
    std::shared_lock lk(devicesMu_);
    auto it = devices_.find(handle);
    if (it != devices_.end()) record = it->second;
  }
  if (record) {
    if (std::string key = DeviceBindingName(record.get()); !key.empty()) {
      std::unique_lock lk(buttonStatesMu_);
      buttonStates_.erase(key);  // no release events: the device is gone
    }
  }
  refused_.erase(handle);  // what arrives under this handle next is looked at afresh
  std::unique_lock lk(devicesMu_);
  devices_.erase(handle);
}

std::shared_ptr<const Device> Provider::getDeviceInfo(uintptr_t handle) {
  std::optional<std::string> name = backend_->DeviceName(handle);
  if (!name) return nullptr;
  std::string path = name->substr(0, name->find('\0'));
  if (path.empty()) return nullptr;
  std::shared_ptr<const platform::HidPreparsedData> preparsed = backend_->PreparsedData(handle);
  if (!preparsed) return nullptr;
  platform::HidpCaps caps;
  if (preparsed->GetCaps(caps) != platform::kHidpStatusSuccess || caps.UsagePage != 1 ||
      (caps.Usage != 4 && caps.Usage != 5))
    return nullptr;
  auto d = std::make_shared<Device>();
  d->Handle = handle;
  d->Path = path;
  std::vector<platform::HidpButtonCaps> buttons;
  if (caps.NumberInputButtonCaps > 0 &&
      preparsed->GetButtonCaps(buttons) == platform::kHidpStatusSuccess) {
    // Every report is read against every capability: a list no controller has would stall
    // this thread on each report. The device is refused, once, and nothing else is.
    if (buttons.size() > platform::kHidMaxButtonCaps) {
      if (refused_.insert(handle).second) {
        base::Logf("[RawInput] device_refused path={} err={}", base::Quote(path),
                   base::Quote(fmt::format("more than {} button capabilities",
                                           platform::kHidMaxButtonCaps)));
      }
      return nullptr;
    }
    for (const platform::HidpButtonCaps& b : buttons) {
      d->ButtonCount = std::max<int>(d->ButtonCount, b.IsRange ? b.UsageMax : b.Usage());
    }
  }
  std::optional<std::string> product = backend_->ProductString(path);
  std::string friendly = product && !product->empty() ? *product : deviceNameFromPath(path);
  std::string instance = extractInstanceID(path);
  d->Name = instance.empty() ? friendly : fmt::format("{} [{}]", friendly, instance);
  ScanVendorProduct(path, d->VendorID, d->ProductID);
  return d;
}

void Provider::handleRawInput(const std::vector<uint8_t>& data) {
  const size_t filled = data.size();
  if (filled == 0 || filled > kRawInputBufferSize || filled < platform::kRawInputHeaderSize) return;
  uint64_t handle64;
  std::memcpy(&handle64, data.data() + 8, 8);
  const auto handle = static_cast<uintptr_t>(handle64);
  if (handle == 0) return;
  auto lookup = [&] {
    std::shared_lock lk(devicesMu_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second;
  };
  std::shared_ptr<const Device> device = lookup();
  if (!device) {
    if (refused_.contains(handle)) return;
    handleDeviceArrival(handle);
    device = lookup();
    if (!device) return;
  }
  std::shared_ptr<const platform::HidPreparsedData> preparsed = backend_->PreparsedData(handle);
  if (!preparsed) return;
  platform::HidpCaps caps;
  if (preparsed->GetCaps(caps) != platform::kHidpStatusSuccess || caps.NumberInputButtonCaps == 0) return;
  std::vector<platform::HidpButtonCaps> buttons;
  if (preparsed->GetButtonCaps(buttons) != platform::kHidpStatusSuccess) return;
  for (const buttonStateSnapshot& s : readButtonUsages(*preparsed, buttons, data.data(), filled)) {
    updateButtonStates(device, s);
  }
}

std::vector<buttonStateSnapshot> Provider::readButtonUsages(
    const platform::HidPreparsedData& preparsed, const std::vector<platform::HidpButtonCaps>& caps,
    const uint8_t* data, size_t filled) {
  size_t buffer = 128;
  bool report_ids = false;
  for (const platform::HidpButtonCaps& c : caps) {
    buffer = std::max<size_t>(buffer, c.IsRange ? c.UsageMax : c.Usage());
    report_ids = report_ids || c.ReportID != 0;
  }
  std::vector<buttonStateSnapshot> out;
  if (filled <= platform::kRawHidPrefixSize) return out;
  const uint32_t size = Read32(data + platform::kRawInputHeaderSize);
  const uint32_t count = Read32(data + platform::kRawInputHeaderSize + 4);
  if (size == 0 || count == 0) return out;
  const size_t reports = std::min<size_t>((filled - platform::kRawHidPrefixSize) / size, count);
  std::vector<uint16_t> usages;
  for (size_t k = 0; k < reports; ++k) {
    std::span<const uint8_t> report(data + platform::kRawHidPrefixSize + k * size, size);
    buttonStateSnapshot s;  // readButtonUsagesFromReport
    for (const platform::HidpButtonCaps& cap : caps) {
      if (report_ids && cap.ReportID != report[0]) continue;
      uint32_t status = preparsed.GetUsages(cap.UsagePage, cap.LinkCollection, report, usages, buffer);
      if (status != platform::kHidpStatusSuccess && status != platform::kHidpStatusButtonNotPressed) continue;
      s.observeButtonCap(cap);
      if (status != platform::kHidpStatusSuccess) continue;
      for (uint16_t u : usages) {
        if (u != 0 && InsideCap(cap, u)) s.pressButton(u);
      }
    }
    if (s.hasObservedButtons()) out.push_back(std::move(s));
  }
  return out;
}

void Provider::updateButtonStates(const std::shared_ptr<const Device>& device,
                                  const buttonStateSnapshot& snapshot) {
  if (!snapshot.hasObservedButtons()) return;
  std::unique_lock lk(buttonStatesMu_);
  const std::string key = DeviceBindingName(device.get());
  if (key.empty()) return;
  buttonStateChanges changes = applyButtonStateSnapshot(&buttonStates_[key], snapshot.pressed, snapshot.observed);
  // Queuing never blocks, so it is safe under the state lock.
  for (uint16_t u : changes.released) sendEvent(Event{device, u, false});
  for (uint16_t u : changes.pressed) sendEvent(Event{device, u, true});
}

void Provider::sendEvent(Event e) {
  if (isStopped()) return;
  (void)events_.TrySend(std::move(e));  // dropped when full
}

std::shared_ptr<Provider> GetProvider() {
  static std::mutex mu;
  static std::shared_ptr<Provider> provider;
  std::lock_guard lk(mu);
  if (!provider) provider = std::make_shared<Provider>([] { return platform::NewHidrawBackend(); });
  return provider;
}

}  // namespace ombrel::rawinput
