// A controller's HID report descriptor, then an input report read through it as the raw-input
// provider reads one: capabilities, button capabilities, and the pressed usages of each.
//
// Input: the descriptor's length (two bytes, little-endian), the descriptor, then the report
// (its report-ID byte first).
#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "platform/input/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::platform;
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  const std::span<const uint8_t> descriptor(data + 2, length);
  const std::span<const uint8_t> report(data + 2 + length, size - 2 - length);

  auto parsed = HidReportDescriptor::Parse(descriptor);
  ombrel::fuzz::NoteRead(parsed);
  if (!parsed) return 0;
  const HidReportDescriptor& d = *parsed;
  HidpCaps caps;
  if (d.GetCaps(caps) != kHidpStatusSuccess) return 0;
  std::vector<HidpButtonCaps> buttons;
  if (d.GetButtonCaps(buttons) != kHidpStatusSuccess) return 0;
  FUZZ_CHECK(buttons.size() == caps.NumberInputButtonCaps);
  std::vector<uint16_t> usages;
  for (const HidpButtonCaps& cap : buttons) {
    const size_t max = std::max<size_t>(128, cap.IsRange ? cap.UsageMax : cap.Usage());
    if (d.GetUsages(cap.UsagePage, cap.LinkCollection, report, usages, max) == kHidpStatusSuccess) {
      FUZZ_CHECK(usages.size() <= max);
    }
  }
  return 0;
}
