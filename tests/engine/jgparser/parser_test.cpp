#include "engine/jgparser/parser.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::jgparser {
namespace {

base::Result<engine::JGProfile> ParseText(const std::string& text) {
  return Parser().Parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Fixture(const std::string& name) {
  return testing::ReadFile(testing::SourceDir() / "tests/fixtures/gremlin" / name);
}

std::string Describe(const engine::JGMapping& m) {
  return m.SourceDeviceID + " " + m.SourceType + " " + std::to_string(m.SourceID) + " -> vjoy " +
         std::to_string(m.TargetVJoyID) + " " + m.TargetType + " " + std::to_string(m.TargetID);
}

TEST(JGParserTest, ReadsTheR14Fixture) {
  auto p = ParseText(Fixture("flight-v14.xml"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Version, "R14");
  ASSERT_EQ(p->Devices.size(), 3u);
  EXPECT_EQ(p->Devices[0].Name, "Flight Stick");
  EXPECT_FALSE(p->Devices[0].IsVJoy);
  EXPECT_TRUE(p->Devices[1].IsVJoy);
  EXPECT_EQ(p->Devices[1].VJoyID, 0);  // "vJoy Device" carries no number
  std::vector<std::string> got;
  for (const auto& m : p->Mappings) got.push_back(Describe(m));
  // Button 3 reaches its map-to-vjoy action only through its second action-id: no mapping.
  const std::string stick = "9A1B2C3D-0000-4000-8000-000000000001";
  EXPECT_EQ(got, (std::vector<std::string>{stick + " axis 1 -> vjoy 1 axis 2",
                                           stick + " button 2 -> vjoy 1 button 5",
                                           stick + " hat 1 -> vjoy 2 hat 1"}));
}

TEST(JGParserTest, ReadsTheOldFixture) {
  auto p = ParseText(Fixture("flight-v9.xml"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Version, "Old");
  ASSERT_EQ(p->Devices.size(), 1u);
  EXPECT_EQ(p->Devices[0].ID, "{5F1A0000-0000-4000-8000-000000000001}");
  std::vector<std::string> got;
  for (const auto& m : p->Mappings) got.push_back(Describe(m));
  const std::string stick = "{5F1A0000-0000-4000-8000-000000000001}";
  // The remap nested below a macro is not in action-set itself, so it is not read.
  EXPECT_EQ(got, (std::vector<std::string>{stick + " axis 1 -> vjoy 1 axis 2",
                                           stick + " button 2 -> vjoy 1 button 5",
                                           stick + " button 3 -> vjoy 2 button 9"}));
}

TEST(JGParserTest, VersionAndReadErrors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<profile version='14'/>", "jgparser: no version attribute found"},
      {"<profile version=\"0\"/>", "jgparser: unsupported version 0"},
      {"<profile version=\"99999999999999999999\"/>",
       "jgparser: invalid version: parsing \"99999999999999999999\": value out of range"},
      {"<profile version=\"14\"><inputs><input><input-id>x</input-id></input></inputs></profile>",
       "jgparser R14: invalid integer \"x\""},
      {"<profile version=\"3\"><devices><device><mode><button><container><action-set>"
       "<remap vjoy=\"one\"/></action-set></container></button></mode></device></devices></profile>",
       "jgparser Old: invalid integer \"one\""},
  };
  for (const Case& c : cases) {
    auto p = ParseText(c.in);
    ASSERT_FALSE(p) << c.in;
    EXPECT_EQ(p.error().Message(), c.want);
  }
  auto malformed = ParseText("<profile version=\"14\"><inputs></profile>");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Message().starts_with("jgparser R14: "));
  auto other_root = ParseText("<other><profile version=\"14\"/></other>");
  ASSERT_FALSE(other_root);
  EXPECT_TRUE(other_root.error().Message().starts_with("jgparser R14: "));
}

TEST(JGParserTest, VersionAloneChoosesTheLayout) {
  // An R14 layout labelled 9 is read as Old: its devices have no guid or name attributes.
  std::string r14 = Fixture("flight-v14.xml");
  r14.replace(r14.find("version=\"14\""), 12, "version=\"9\"");
  auto p = ParseText(r14);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Version, "Old");
  ASSERT_EQ(p->Devices.size(), 3u);
  EXPECT_EQ(p->Devices[0].ID, "");
  EXPECT_EQ(p->Devices[0].Name, "");
  EXPECT_TRUE(p->Mappings.empty());

  auto thirteen = ParseText("<profile\n  label=\"x\"\n  version=\"13\"/>");
  ASSERT_TRUE(thirteen);
  EXPECT_EQ(thirteen->Version, "Old");
}

TEST(JGParserTest, MapToVJoyNeedsAPositiveDevice) {
  auto profile = [](const std::string& device_property) {
    return "<profile version=\"14\"><devices><device><device-id>d</device-id></device></devices>"
           "<inputs><input><device-id>d</device-id><input-type>button</input-type>"
           "<input-id> 4 </input-id><action-configuration><root-action>r</root-action>"
           "</action-configuration></input></inputs><library>"
           "<action id=\"r\" type=\"root\"><actions><action-id>m</action-id></actions></action>"
           "<action id=\"m\" type=\"map-to-vjoy\">" + device_property +
           "<property><name>vjoy-input-id</name><value>7</value></property></action>"
           "</library></profile>";
  };
  for (const char* value : {"0", "x", " 2"}) {
    auto p = ParseText(profile(std::string("<property><name>vjoy-device-id</name><value>") +
                               value + "</value></property>"));
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_TRUE(p->Mappings.empty()) << value;
  }
  auto none = ParseText(profile(""));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Mappings.empty());
  auto ok = ParseText(profile(
      "<property><name>vjoy-device-id</name><value>1</value></property>"
      "<property><name>vjoy-device-id</name><value>3</value></property>"));
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->Mappings.size(), 1u);
  EXPECT_EQ(Describe(ok->Mappings[0]), "d button 4 -> vjoy 3  7");
}

TEST(JGParserTest, ExtractVJoyID) {
  EXPECT_EQ(extractVJoyID("vJoy Device 2"), 2);
  EXPECT_EQ(extractVJoyID("vJoy Device"), 0);
  EXPECT_EQ(extractVJoyID("VJOY device 12"), 12);
  EXPECT_EQ(extractVJoyID("vJoy 3"), 0);
}

}  // namespace
}  // namespace ombrel::jgparser
