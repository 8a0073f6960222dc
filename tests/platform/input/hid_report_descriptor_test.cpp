#include "platform/input/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

std::vector<uint16_t> Pressed(const HidReportDescriptor& d, std::vector<uint8_t> report, uint32_t* status = nullptr) {
  std::vector<uint16_t> usages;
  uint32_t s = d.GetUsages(9, 0, report, usages, 128);
  if (status) *status = s;
  return usages;
}

TEST(HidReportDescriptorTest, JoystickWithoutReportIDs) {
  // Joystick: buttons 1..12, four bits of padding, an 8-bit X axis.
  const std::vector<uint8_t> desc = {
      0x05, 0x01, 0x09, 0x04, 0xA1, 0x01,                                            //
      0x05, 0x09, 0x19, 0x01, 0x29, 0x0C, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0C, 0x81, 0x02,  //
      0x75, 0x04, 0x95, 0x01, 0x81, 0x03,                                            //
      0x05, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,  //
      0xC0};
  auto parsed = HidReportDescriptor::Parse(desc);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  const HidReportDescriptor& d = *parsed;
  HidpCaps caps;
  ASSERT_EQ(d.GetCaps(caps), kHidpStatusSuccess);
  EXPECT_EQ(caps.UsagePage, 1);
  EXPECT_EQ(caps.Usage, 4);
  EXPECT_EQ(caps.NumberInputButtonCaps, 1);
  std::vector<HidpButtonCaps> buttons;
  ASSERT_EQ(d.GetButtonCaps(buttons), kHidpStatusSuccess);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_TRUE(buttons[0].IsRange);
  EXPECT_EQ(buttons[0].UsageMin, 1);
  EXPECT_EQ(buttons[0].UsageMax, 12);
  EXPECT_FALSE(d.UsesReportIDs());
  // The report as delivered: a 0 report-ID byte, then the buttons (3, 5 and 12), then X.
  EXPECT_EQ(Pressed(d, {0x00, 0x14, 0x08, 0x7F}), (std::vector<uint16_t>{3, 5, 12}));
  EXPECT_TRUE(Pressed(d, {0x00, 0x00, 0xF0, 0xFF}).empty());  // padding and axis bits
}

TEST(HidReportDescriptorTest, SecondCollectionWithReportIDs) {
  const std::vector<uint8_t> desc = {
      // A mouse (report 1), then a game pad (report 2) with buttons 1..8.
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
      0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0xC0,
      0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08,
      0x15, 0x00, 0x25, 0x01, 0x95, 0x08, 0x75, 0x01, 0x81, 0x02, 0xC0};
  auto parsed = HidReportDescriptor::Parse(desc);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  const HidReportDescriptor& d = *parsed;
  HidpCaps caps;
  ASSERT_EQ(d.GetCaps(caps), kHidpStatusSuccess);
  EXPECT_EQ(caps.Usage, 5);
  EXPECT_EQ(d.ApplicationCollections(), 2);
  EXPECT_EQ(d.DescribedCollection(), 2);
  EXPECT_TRUE(d.UsesReportIDs());
  EXPECT_EQ(Pressed(d, {0x02, 0x81}), (std::vector<uint16_t>{1, 8}));
  uint32_t status = 0;
  EXPECT_TRUE(Pressed(d, {0x01, 0xFF}, &status).empty());
  EXPECT_EQ(status, kHidpStatusIncompatibleReportID);
}

TEST(HidReportDescriptorTest, NoApplicationCollection) {
  auto d = HidReportDescriptor::Parse(std::vector<uint8_t>{0x05, 0x01});
  ASSERT_TRUE(d);
  HidpCaps caps;
  EXPECT_NE(d->GetCaps(caps), kHidpStatusSuccess);
}

// A joystick application collection around the given button items.
std::vector<uint8_t> Joystick(const std::vector<uint8_t>& items) {
  std::vector<uint8_t> d = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x05, 0x09};
  for (uint8_t b : items) d.push_back(b);
  d.push_back(0xC0);
  return d;
}

// A descriptor is outside input: counts and capabilities beyond any real device are refused
// at once, before anything is allocated for them or any report is read with them.
TEST(HidReportDescriptorTest, RefusesWhatNoRealDeviceHas) {
  const struct {
    const char* name;
    std::vector<uint8_t> items;
    std::string error;
  } cases[] = {
      // Usage 1, one bit each: every bit would be a capability of its own.
      {"report count 0x7FFFFFFF", {0x09, 0x01, 0x75, 0x01, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x02},
       "report count 2147483647 is more than 12288"},
      {"report count 0x01000000", {0x09, 0x01, 0x75, 0x01, 0x97, 0x00, 0x00, 0x00, 0x01, 0x81, 0x02},
       "report count 16777216 is more than 12288"},
      {"report size 300", {0x19, 0x01, 0x29, 0x08, 0x76, 0x2C, 0x01, 0x95, 0x08, 0x81, 0x02},
       "report size 300 is more than 256 bits"},
      // 12288 entries of 256 bits: 384 KiB in one report.
      {"report too long", {0x19, 0x01, 0x29, 0x08, 0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0x81, 0x02},
       "input report 0 is longer than 16383 bytes"},
      {"257 single-usage buttons", {0x09, 0x01, 0x75, 0x01, 0x96, 0x01, 0x01, 0x81, 0x02},
       "more than 256 button capabilities"},
      // An array of one 16-bit entry naming any of 65535 buttons.
      {"array of 65535 usages", {0x19, 0x01, 0x2A, 0xFF, 0xFF, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00},
       "button fields describe more than 4096 buttons"},
      {"5000 entries of 8 buttons", {0x19, 0x01, 0x29, 0x08, 0x75, 0x01, 0x96, 0x88, 0x13, 0x81, 0x00},
       "button fields describe more than 4096 buttons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = HidReportDescriptor::Parse(Joystick(c.items));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), c.error);
  }
  // The descriptors that once ended the process (0x7FFFFFFF) or stalled it (0x01000000).
  for (const char* name : {"report-count-7fffffff.bin", "report-count-01000000.bin"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::ReadFile(testing::SourceDir() / "tests/fixtures/hid" / name);
    auto d = HidReportDescriptor::Parse(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Message().starts_with("report count ")) << d.error().Message();
  }
  // A large real controller: 128 buttons, each declared on its own, and a 32-button range.
  std::vector<uint8_t> big;
  for (int b = 1; b <= 128; ++b) {
    for (uint8_t x : {0x09, b, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02}) big.push_back(x);
  }
  for (uint8_t x : {0x19, 0x81, 0x2A, 0xA0, 0x00, 0x95, 0x20, 0x81, 0x02}) big.push_back(x);
  auto d = HidReportDescriptor::Parse(Joystick(big));
  ASSERT_TRUE(d) << d.error().Message();
  std::vector<HidpButtonCaps> caps;
  ASSERT_EQ(d->GetButtonCaps(caps), kHidpStatusSuccess);
  EXPECT_EQ(caps.size(), 129u);
  EXPECT_EQ(caps.back().UsageMax, 160);
}

}  // namespace
}  // namespace ombrel::platform
