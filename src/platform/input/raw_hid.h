// Raw input from HID game controllers, in the shape the Windows raw-input and HID-parser calls
// give it: a device list of handles, each device's interface name ("\\?\HID#VID_...#...#{...}")
// and parsed report descriptor (top-level usage, input button capabilities, usages pressed in a
// report), and a message stream of arrivals, removals and input blocks. The Linux back-end
// reads hidraw nodes and their report descriptors; a scripted fake serves tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

inline constexpr uint32_t kRimTypeMouse = 0;
inline constexpr uint32_t kRimTypeKeyboard = 1;
inline constexpr uint32_t kRimTypeHid = 2;

// HID parser statuses.
inline constexpr uint32_t kHidpStatusSuccess = 0x00110000;
inline constexpr uint32_t kHidpStatusButtonNotPressed = 0xC011000F;
inline constexpr uint32_t kHidpStatusIncompatibleReportID = 0xC0110010;
inline constexpr uint32_t kHidpStatusInvalidPreparsedData = 0xC0110001;

// The sizes of the raw-input records: RAWINPUTHEADER, and it with RAWHID's two counts.
inline constexpr size_t kRawInputHeaderSize = 24;
inline constexpr size_t kRawHidPrefixSize = kRawInputHeaderSize + 8;

struct RawInputDeviceEntry {
  uintptr_t Handle = 0;
  uint32_t Type = kRimTypeHid;
};

struct HidpCaps {
  uint16_t Usage = 0;
  uint16_t UsagePage = 0;
  uint16_t NumberInputButtonCaps = 0;
};

// Far above any controller, and small enough that every input report is read quickly: the
// button capabilities of one device, and the usages or entries of all its button fields.
inline constexpr size_t kHidMaxButtonCaps = 256;
inline constexpr uint32_t kHidMaxButtons = 4096;

// A button capability: a usage range (IsRange) or a single usage (UsageMin holds it, as the
// platform's overlaid fields do).
struct HidpButtonCaps {
  uint16_t UsagePage = 0;
  uint8_t ReportID = 0;
  uint16_t LinkCollection = 0;
  bool IsRange = false;
  uint16_t UsageMin = 0;
  uint16_t UsageMax = 0;
  uint16_t Usage() const { return UsageMin; }
};

// A device's parsed report descriptor (the platform's "preparsed data").
class HidPreparsedData {
 public:
  virtual ~HidPreparsedData() = default;
  virtual uint32_t GetCaps(HidpCaps& caps) const = 0;
  // The input button capabilities.
  virtual uint32_t GetButtonCaps(std::vector<HidpButtonCaps>& caps) const = 0;
  // The usages of the page (and link collection; 0 for any) that the input report, its
  // report-ID byte first, shows pressed; at most max_usages.
  virtual uint32_t GetUsages(uint16_t usage_page, uint16_t link_collection,
                             std::span<const uint8_t> report, std::vector<uint16_t>& usages,
                             size_t max_usages) const = 0;
};

struct RawInputMessage {
  enum class Kind { kArrival, kRemoval, kInput, kQuit };
  Kind kind = Kind::kQuit;
  uintptr_t device = 0;  // arrivals and removals
  // Input: what reading the input record gives: the 24-byte header (type, size, device handle
  // at offset 8, wParam), then dwSizeHid, dwCount and the reports. Its full size, even when
  // larger than a reader's buffer.
  std::vector<uint8_t> data{};
};

// Not thread-safe except PostQuit: one thread opens it, reads messages and asks about devices.
class RawInputBackend {
 public:
  virtual ~RawInputBackend() = default;
  // Makes the message target and registers for joysticks and game pads (generic desktop
  // usages 4 and 5), also while other windows are active, with arrival and removal messages.
  virtual base::Error Open() = 0;
  virtual std::optional<std::vector<RawInputDeviceEntry>> DeviceList() = 0;
  // The device interface name; nullopt when it cannot be read.
  virtual std::optional<std::string> DeviceName(uintptr_t handle) = 0;
  virtual std::shared_ptr<const HidPreparsedData> PreparsedData(uintptr_t handle) = 0;
  // The product string read through the device path; nullopt when the path cannot be opened
  // or the device gives none.
  virtual std::optional<std::string> ProductString(const std::string& path) = 0;
  // Blocks for the next message; kQuit once PostQuit was called or the source failed.
  virtual RawInputMessage NextMessage() = 0;
  // From any thread: the next (or a blocked) NextMessage returns kQuit.
  virtual void PostQuit() = 0;
  // Releases the message target; after Open, on every way out.
  virtual void Close() = 0;
};

// RAWINPUT bytes for one HID input block (tests and back-ends).
std::vector<uint8_t> MakeRawHidInput(uintptr_t device, uint32_t report_size,
                                     const std::vector<std::vector<uint8_t>>& reports);

// This machine's HID controllers through /dev/hidraw*.
std::unique_ptr<RawInputBackend> NewHidrawBackend();

}  // namespace ombrel::platform
