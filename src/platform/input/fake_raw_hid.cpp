#include "platform/input/fake_raw_hid.h"

namespace ombrel::platform {

uint32_t FakeHidPreparsedData::GetCaps(HidpCaps& out) const {
  out = caps;
  return caps_status;
}

uint32_t FakeHidPreparsedData::GetButtonCaps(std::vector<HidpButtonCaps>& out) const {
  out = buttons;
  return buttons_status;
}

uint32_t FakeHidPreparsedData::GetUsages(uint16_t usage_page, uint16_t, std::span<const uint8_t> report,
                                         std::vector<uint16_t>& usages, size_t max_usages) const {
  usages.clear();
  if (auto it = usages_status.find(usage_page); it != usages_status.end()) return it->second;
  for (size_t i = 1; i < report.size() && usages.size() < max_usages; ++i) {
    if (report[i] != 0) usages.push_back(report[i]);
  }
  return kHidpStatusSuccess;
}

std::shared_ptr<FakeHidPreparsedData> FakeJoystickDescriptor(uint16_t count, uint8_t report_id) {
  auto d = std::make_shared<FakeHidPreparsedData>();
  d->caps = HidpCaps{.Usage = 4, .UsagePage = 1, .NumberInputButtonCaps = 1};
  d->buttons = {HidpButtonCaps{.UsagePage = 9, .ReportID = report_id, .LinkCollection = 0,
                               .IsRange = true, .UsageMin = 1, .UsageMax = count}};
  return d;
}

void FakeRawInputBackend::SetDevice(uintptr_t handle, FakeRawDevice device) {
  std::lock_guard lk(mu_);
  devices_[handle] = std::move(device);
}

void FakeRawInputBackend::RemoveDevice(uintptr_t handle) {
  std::lock_guard lk(mu_);
  devices_.erase(handle);
}

void FakeRawInputBackend::Push(RawInputMessage message) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(message));
  cv_.notify_all();
}

void FakeRawInputBackend::PushInput(uintptr_t device, uint32_t report_size,
                                    const std::vector<std::vector<uint8_t>>& reports) {
  Push(RawInputMessage{RawInputMessage::Kind::kInput, 0, MakeRawHidInput(device, report_size, reports)});
}

void FakeRawInputBackend::SetOpenError(base::Error err) {
  std::lock_guard lk(mu_);
  open_error_ = std::move(err);
}

bool FakeRawInputBackend::WaitUntilIdle(std::chrono::nanoseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return queue_.empty() && waiting_; });
}

bool FakeRawInputBackend::Closed() {
  std::lock_guard lk(mu_);
  return closed_;
}

base::Error FakeRawInputBackend::Open() {
  std::lock_guard lk(mu_);
  return open_error_;
}

std::optional<std::vector<RawInputDeviceEntry>> FakeRawInputBackend::DeviceList() {
  std::lock_guard lk(mu_);
  std::vector<RawInputDeviceEntry> out;
  for (const auto& [handle, d] : devices_) out.push_back(RawInputDeviceEntry{handle, d.type});
  return out;
}

std::optional<std::string> FakeRawInputBackend::DeviceName(uintptr_t handle) {
  std::lock_guard lk(mu_);
  auto it = devices_.find(handle);
  return it == devices_.end() ? std::nullopt : it->second.name;
}

std::shared_ptr<const HidPreparsedData> FakeRawInputBackend::PreparsedData(uintptr_t handle) {
  std::lock_guard lk(mu_);
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.preparsed;
}

std::optional<std::string> FakeRawInputBackend::ProductString(const std::string& path) {
  std::lock_guard lk(mu_);
  for (const auto& [_, d] : devices_) {
    if (d.name == path) return d.product;
  }
  return std::nullopt;
}

RawInputMessage FakeRawInputBackend::NextMessage() {
  std::unique_lock lk(mu_);
  waiting_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
  waiting_ = false;
  if (quit_) return RawInputMessage{};
  RawInputMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void FakeRawInputBackend::PostQuit() {
  std::lock_guard lk(mu_);
  quit_ = true;
  cv_.notify_all();
}

void FakeRawInputBackend::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

}  // namespace ombrel::platform
