// A HID report descriptor parsed far enough to read buttons: the top-level usage of the
// joystick or game-pad collection, its input button capabilities, and where each button sits
// in an input report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/errors/error.h"
#include "platform/input/raw_hid.h"

namespace ombrel::platform {

// What a real device can describe: the kernel's own HID limits (a device beyond them is not
// bound by it at all), and the button limits of raw_hid.h.
inline constexpr uint32_t kHidMaxReportCount = 12288;
inline constexpr uint32_t kHidMaxReportSize = 256;  // bits of one entry
inline constexpr uint32_t kHidMaxReportBytes = 16383;

class HidReportDescriptor final : public HidPreparsedData {
 public:
  // The first application collection of usage page 1 with usage 4 (joystick) or 5 (game pad)
  // is described; without one, the first application collection (whose caps then name it).
  // A descriptor beyond the limits above is refused with an error naming the limit.
  static base::Result<HidReportDescriptor> Parse(std::span<const uint8_t> descriptor);

  uint32_t GetCaps(HidpCaps& caps) const override;
  uint32_t GetButtonCaps(std::vector<HidpButtonCaps>& caps) const override;
  uint32_t GetUsages(uint16_t usage_page, uint16_t link_collection, std::span<const uint8_t> report,
                     std::vector<uint16_t>& usages, size_t max_usages) const override;

  // How many application collections the descriptor has, and the 1-based number of the one
  // described (the platform names each collection of a multi-collection device "ColNN").
  int ApplicationCollections() const { return collections_; }
  int DescribedCollection() const { return described_; }
  bool UsesReportIDs() const { return uses_report_ids_; }

 private:
  struct Field {
    HidpButtonCaps caps;
    uint32_t bit_offset = 0;  // from the start of the report, its ID byte included
    uint32_t size = 1;        // bits per entry
    uint32_t count = 0;
    bool variable = true;
    int32_t logical_min = 0;
  };

  bool valid_ = false;
  HidpCaps caps_{};
  std::vector<Field> fields_;
  int collections_ = 0;
  int described_ = 0;
  bool uses_report_ids_ = false;
};

}  // namespace ombrel::platform
