// The controller section's facade: availability is asked at each call, HidHide operations need
// the tool, and profile files are read with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/hardware/hardware_service.h"

namespace ombrel::app {
namespace {

using ::testing::StartsWith;

struct FakeHidHide final : engine::HidHideService {
  bool available = false;
  int calls = 0;
  bool Available() override { return available; }
  base::Error Cloak(const std::string&) override { return ++calls, base::Error(); }
  base::Result<std::vector<engine::HidHideDevice>> ListDevices() override {
    ++calls;
    return std::vector<engine::HidHideDevice>{{"HID\\VID_1", "Stick", true}};
  }
  base::Error Uncloak(const std::string&) override { return ++calls, base::Error(); }
  base::Error UncloakAll() override { return {}; }
  base::Error WhitelistApp(const std::string&) override { return {}; }
};

struct FakeParser final : engine::JGParser {
  base::Result<engine::JGProfile> Parse(std::span<const uint8_t> data) override {
    engine::JGProfile p;
    p.Version = std::to_string(data.size());
    return p;
  }
};

TEST(HardwareServiceTest, HidHideOperationsNeedTheTool) {
  auto hidhide = std::make_shared<FakeHidHide>();
  HardwareService service(hidhide, nullptr, std::make_shared<FakeParser>());
  EXPECT_EQ(service.GetHardwareStatus(), std::make_pair(false, false));
  EXPECT_EQ(service.ListHidHideDevices().error().Message(), "HidHide not available");
  EXPECT_EQ(service.CloakDevice("x").Message(), "HidHide not available");
  EXPECT_EQ(service.UncloakDevice("x").Message(), "HidHide not available");
  EXPECT_EQ(hidhide->calls, 0);
  hidhide->available = true;
  EXPECT_EQ(service.GetHardwareStatus(), std::make_pair(false, true));
  ASSERT_TRUE(service.ListHidHideDevices());
  EXPECT_FALSE(service.CloakDevice("x"));
  EXPECT_EQ(hidhide->calls, 2);
}

TEST(HardwareServiceTest, ProfilesAreReadOrTheErrorSaysWhy) {
  HardwareService service(std::make_shared<FakeHidHide>(), nullptr, std::make_shared<FakeParser>());
  auto missing = service.ImportJoystickGremlinProfile("/nonexistent/profile.xml");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), StartsWith("read JG profile: "));
  auto self = service.ImportJoystickGremlinProfile("/proc/self/cmdline");
  ASSERT_TRUE(self);
}

}  // namespace
}  // namespace ombrel::app
