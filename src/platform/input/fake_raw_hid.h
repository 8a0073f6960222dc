// A scripted raw-input back-end for tests: the test lists devices, each with a parsed
// descriptor of its choosing, and pushes messages that the reader takes in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/input/raw_hid.h"

namespace ombrel::platform {

// Reads a report as its report-ID byte followed by one pressed usage per byte (0: none), and
// answers every capability's query with all of them; statuses can be forced per usage page.
class FakeHidPreparsedData final : public HidPreparsedData {
 public:
  HidpCaps caps{};
  std::vector<HidpButtonCaps> buttons{};
  uint32_t caps_status = kHidpStatusSuccess;
  uint32_t buttons_status = kHidpStatusSuccess;
  std::map<uint16_t, uint32_t> usages_status{};  // by usage page

  uint32_t GetCaps(HidpCaps& out) const override;
  uint32_t GetButtonCaps(std::vector<HidpButtonCaps>& out) const override;
  uint32_t GetUsages(uint16_t usage_page, uint16_t link_collection, std::span<const uint8_t> report,
                     std::vector<uint16_t>& usages, size_t max_usages) const override;
};

// A joystick (usage page 1, usage 4) with buttons 1..count in one range capability.
std::shared_ptr<FakeHidPreparsedData> FakeJoystickDescriptor(uint16_t count, uint8_t report_id = 0);

struct FakeRawDevice {
  uint32_t type = kRimTypeHid;
  std::optional<std::string> name{};
  std::shared_ptr<const HidPreparsedData> preparsed{};
  std::optional<std::string> product{};
};

class FakeRawInputBackend final : public RawInputBackend {
 public:
  // Changes what the device list and queries answer; messages are pushed separately.
  void SetDevice(uintptr_t handle, FakeRawDevice device);
  void RemoveDevice(uintptr_t handle);
  void Push(RawInputMessage message);
  void PushInput(uintptr_t device, uint32_t report_size, const std::vector<std::vector<uint8_t>>& reports);
  void SetOpenError(base::Error err);
  // Blocks, in real time up to timeout, until every pushed message has been taken and the
  // reader waits for the next one.
  bool WaitUntilIdle(std::chrono::nanoseconds timeout = std::chrono::seconds(10));
  bool Closed();

  base::Error Open() override;
  std::optional<std::vector<RawInputDeviceEntry>> DeviceList() override;
  std::optional<std::string> DeviceName(uintptr_t handle) override;
  std::shared_ptr<const HidPreparsedData> PreparsedData(uintptr_t handle) override;
  std::optional<std::string> ProductString(const std::string& path) override;
  RawInputMessage NextMessage() override;
  void PostQuit() override;
  void Close() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uintptr_t, FakeRawDevice> devices_;
  std::deque<RawInputMessage> queue_;
  base::Error open_error_;
  bool quit_ = false;
  bool waiting_ = false;
  bool closed_ = false;
};

}  // namespace ombrel::platform
