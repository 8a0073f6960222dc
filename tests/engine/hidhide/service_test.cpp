#include "engine/hidhide/service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_support.h"

namespace ombrel::hidhide {
namespace {

namespace fs = std::filesystem;

class FakeDevices final : public platform::HidDeviceInterfaces {
 public:
  base::Result<std::vector<platform::HidDeviceInterface>> List() override {
    if (fail) return base::Failf("no device list");
    return list;
  }
  std::vector<platform::HidDeviceInterface> list;
  bool fail = false;
};

// HidHide installed in a temporary folder, registered as its installer would, with the fake
// tool as HidHideCLI.exe.
class HidHideTest : public ::testing::Test {
 protected:
  HidHideTest() : registry_(dir_ / "registry") {
    install_ = dir_ / "Program Files" / "HidHide";
    fs::create_directories(install_ / "x64");
    fs::copy_file(fs::path(OMBREL_BINARY_DIR) / "tests" / "fake_hidhide_cli",
                  install_ / "x64" / "HidHideCLI.exe");
    EXPECT_FALSE(registry_.WriteString(platform::RegistryHive::kLocalMachine, kInstallKey, "",
                                       install_.string()));
    devices_ = std::make_shared<FakeDevices>();
  }

  std::unique_ptr<Service> Make() {
    return std::make_unique<Service>(
        findCLI(registry_),
        ServiceOptions{devices_, [] { return base::Result<fs::path>("/opt/ombrel/ombrel"); }});
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    if (!fs::exists(install_ / "x64" / "calls.log")) return out;
    return splitLines(testing::ReadFile(install_ / "x64" / "calls.log"));
  }
  void FailOn(const std::string& arg) { testing::WriteFile(install_ / "x64" / "fail-args", arg + "\n"); }
  void DevList(const std::string& text) { testing::WriteFile(install_ / "x64" / "dev-list.txt", text); }

  testing::TempDir dir_;
  fs::path install_;
  platform::FileRegistry registry_;
  std::shared_ptr<FakeDevices> devices_;
};

TEST_F(HidHideTest, NotInstalled) {
  platform::FileRegistry empty(dir_ / "empty-registry");
  EXPECT_EQ(findCLI(empty), "");
  for (const std::string& path : {std::string(), (dir_ / "missing" / "HidHideCLI.exe").string()}) {
    Service s(path);
    EXPECT_FALSE(s.Available());
    EXPECT_FALSE(s.Cloak("HID\\X"));
    EXPECT_FALSE(s.SetCloakedVJoyDevices({1}));
    auto list = s.ListDevices();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Message(), "HidHide not available");
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HidHideTest, FirstCloakRegistersTheApplicationOnce) {
  EXPECT_EQ(findCLI(registry_), install_.string() + "\\x64\\HidHideCLI.exe");
  auto s = Make();
  EXPECT_TRUE(s->Available());
  // Passed as one argument each, never through a shell.
  const std::string odd = "HID\\VID_0001&PID_0002\\7&a b;$(touch x)";
  EXPECT_FALSE(s->Cloak(odd));
  EXPECT_FALSE(s->Cloak("HID\\SECOND"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--app-reg\t/opt/ombrel/ombrel", "--cloak-on",
                                               "--dev-hide\t" + odd, "--dev-hide\tHID\\SECOND"}));
}

TEST_F(HidHideTest, FailedCloakingLeavesTheDeviceVisibleAndIsRetried) {
  auto s = Make();
  FailOn("--cloak-on");
  base::Error err = s->Cloak("HID\\A");
  EXPECT_EQ(err.Message(), "enable cloaking: exit code 3");
  FailOn("--dev-hide");
  EXPECT_EQ(s->Cloak("HID\\A").Message(), "cloak HID\\A: exit code 3");
  FailOn("none");
  EXPECT_FALSE(s->Cloak("HID\\A"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--app-reg\t/opt/ombrel/ombrel", "--cloak-on",
                                               "--app-reg\t/opt/ombrel/ombrel", "--cloak-on",
                                               "--dev-hide\tHID\\A", "--dev-hide\tHID\\A"}));
  DevList("HID\\A\r\n");
  auto list = s->ListDevices();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].Cloaked);
}

TEST_F(HidHideTest, ListDevices) {
  auto s = Make();
  ASSERT_FALSE(s->Cloak("HID\\B"));
  DevList("HID\\A\r\n\r\nHID\\B\r\nhid\\b\nHID\\C");
  auto list = s->ListDevices();
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> got;
  for (const auto& d : *list) got.push_back(d.InstancePath + (d.Description == d.InstancePath ? "" : "?") +
                                            (d.Cloaked ? " cloaked" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"HID\\A", "HID\\B cloaked", "hid\\b", "HID\\C"}));
  FailOn("--dev-list");
  auto failed = s->ListDevices();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "HidHideCLI --dev-list: exit code 3");
}

TEST_F(HidHideTest, UncloakAndUncloakAll) {
  auto s = Make();
  ASSERT_FALSE(s->Cloak("HID\\A"));
  ASSERT_FALSE(s->Cloak("HID\\B"));
  FailOn("--dev-unhide");
  EXPECT_EQ(s->Uncloak("HID\\A").Message(), "uncloak HID\\A: exit code 3");
  EXPECT_FALSE(s->UncloakAll());  // failures ignored, the list emptied all the same
  FailOn("none");
  DevList("HID\\A\nHID\\B\n");
  auto list = s->ListDevices();
  ASSERT_TRUE(list);
  EXPECT_FALSE((*list)[0].Cloaked);
  EXPECT_FALSE((*list)[1].Cloaked);
}

TEST_F(HidHideTest, SetCloakedVJoyDevices) {
  const std::string vjoy1 = "HID\\VID_1234&PID_BEAD&Col01\\2&1a2b&0&0000";
  devices_->list = {{std::nullopt}, {"HID\\VID_045E&PID_028E\\1"}, {vjoy1}};
  auto s = Make();
  ASSERT_FALSE(s->Cloak("HID\\UNRELATED"));
  base::Error err = s->SetCloakedVJoyDevices({0, 1, 3});
  EXPECT_EQ(err.Message(), "resolve HidHide vJoy devices: vJoy 3: vJoy device 3 not found");
  EXPECT_FALSE(s->SetCloakedVJoyDevices({}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--app-reg\t/opt/ombrel/ombrel", "--cloak-on",
                                               "--dev-hide\tHID\\UNRELATED", "--dev-hide\t" + vjoy1,
                                               "--dev-unhide\tHID\\UNRELATED", "--dev-unhide\t" + vjoy1}));
}

TEST_F(HidHideTest, VJoyInstancePath) {
  const std::string vjoy16 = "HID\\VID_1234&PID_BEAD&COL10\\2&1a2b&0&000F";
  devices_->list = {{"HID\\VID_1234&PID_BEAD&COL01\\2&1a2b&0&0000"}, {vjoy16}};
  auto s = Make();
  EXPECT_EQ(*s->GetVJoyInstancePath(16), vjoy16);
  EXPECT_EQ(s->GetVJoyInstancePath(2).error().Message(), "vJoy device 2 not found");
  devices_->fail = true;
  EXPECT_EQ(s->GetVJoyInstancePath(1).error().Message(), "SetupDiGetClassDevs failed");
}

}  // namespace
}  // namespace ombrel::hidhide
