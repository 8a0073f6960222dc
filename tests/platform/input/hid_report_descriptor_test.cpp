#include "platform/input/hid_report_descriptor.h"

#include <gtest/gtest.h>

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
  HidReportDescriptor d = HidReportDescriptor::Parse(desc);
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
  HidReportDescriptor d = HidReportDescriptor::Parse(desc);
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
  HidReportDescriptor d = HidReportDescriptor::Parse(std::vector<uint8_t>{0x05, 0x01});
  HidpCaps caps;
  EXPECT_NE(d.GetCaps(caps), kHidpStatusSuccess);
}

}  // namespace
}  // namespace ombrel::platform
