#include "engine/vjoy/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "engine/vjoy/axis_names.h"
#include "engine/vjoy/controller.h"
#include "engine/executor/composite_executor.h"
#include "testing/test_support.h"

namespace ombrel::vjoy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path kStandInDir = std::filesystem::path(OMBREL_BINARY_DIR) / "bin";

platform::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(std::string(n));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<platform::FileRegistry> registry =
      std::make_shared<platform::FileRegistry>(dir / "registry");
  void SetInstallLocation(const std::string& v) {
    ASSERT_FALSE(registry->WriteString(platform::RegistryHive::kLocalMachine, kUninstallKey,
                                       "InstallLocation", v));
  }
};

TEST(findDLLPath, RegistryEntryFirstThenVJoyDir) {
  Fixture f;
  EXPECT_THAT(findDLLPath(*f.registry, Env({})).error().Message(), HasSubstr("VJOY_DIR"));
  EXPECT_EQ(findDLLPath(*f.registry, Env({{"VJOY_DIR", "D:\\vj"}})).value(),
            "D:\\vj\\vJoyInterface.dll");
  f.SetInstallLocation("");  // empty counts as absent
  EXPECT_EQ(findDLLPath(*f.registry, Env({{"VJOY_DIR", "D:\\vj"}})).value(),
            "D:\\vj\\vJoyInterface.dll");
  f.SetInstallLocation("C:\\Program Files\\vJoy\\");
  EXPECT_EQ(findDLLPath(*f.registry, Env({{"VJOY_DIR", "D:\\vj"}})).value(),
            "C:\\Program Files\\vJoy\\\\x64\\vJoyInterface.dll");
}

TEST(findDLLPath, CandidatesOnThisSystem) {
  EXPECT_THAT(LibraryFileCandidates("/opt/vjoy\\x64\\vJoyInterface.dll"),
              ElementsAre("/opt/vjoy/x64/libvJoyInterface.so", "/opt/vjoy/x64/vJoyInterface.dll"));
}

TEST(VJoyLoading, NoLocationFailsWithoutSearchingByName) {
  Fixture f;
  // A library of that name on the search path must not be picked up.
  setenv("LD_LIBRARY_PATH", kStandInDir.c_str(), 1);
  auto lib = std::make_shared<VJoyLibrary>(f.registry, Env({{"VJOY_DIR", ""}}));
  auto c = NewController(lib);
  ASSERT_FALSE(c.has_value());
  EXPECT_THAT(c.error().Message(), StartsWith("load vJoyInterface.dll: "));
  EXPECT_FALSE(lib->Enabled());
  EXPECT_EQ(lib->DeviceStatus(1), kStatusMissing);
  EXPECT_EQ(lib->ButtonCount(1), 0);
  unsetenv("LD_LIBRARY_PATH");
}

TEST(VJoyLoading, AFolderWithoutTheLibraryIsTheLoadError) {
  Fixture f;
  auto lib = std::make_shared<VJoyLibrary>(f.registry, Env({{"VJOY_DIR", f.dir.path().string()}}));
  auto c = NewController(lib);
  ASSERT_FALSE(c.has_value());
  EXPECT_THAT(c.error().Message(), StartsWith("load vJoyInterface.dll: "));
  EXPECT_THAT(c.error().Message(), HasSubstr("libvJoyInterface.so"));
}

std::vector<std::string> Lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Records through the stand-in, loaded by the real loading path.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kStandInDir / "libvJoyInterface.so"));
    setenv("OMBREL_VJOY_RECORD", record_.c_str(), 1);
  }
  void TearDown() override { unsetenv("OMBREL_VJOY_RECORD"); }

  Fixture f_;
  std::filesystem::path record_ = f_.dir / "calls.txt";
};

TEST_F(StandIn, LoadedFromVJoyDirRecordsTheControllersCalls) {
  auto lib = std::make_shared<VJoyLibrary>(f_.registry, Env({{"VJOY_DIR", kStandInDir.string()}}));
  auto c = NewController(lib);
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_FALSE((*c)->SetAxis(2, kAxisRX, 16384));
  ASSERT_FALSE((*c)->SetButton(2, 4, true));
  ASSERT_FALSE((*c)->SetButton(2, 4, false));
  (*c)->RelinquishAll();
  std::vector<std::string> calls;
  for (const std::string& l : Lines(record_)) {
    if (!l.starts_with("GetVJD") && !l.starts_with("vJoyEnabled")) calls.push_back(l);
  }
  EXPECT_THAT(calls, ElementsAre("AcquireVJD 2 -> 1", "SetAxis 16384 2 51 -> 1",
                                 "SetBtn 1 2 4 -> 1", "SetBtn 0 2 4 -> 1",
                                 "RelinquishVJD 2 -> 0"));
  // a device the stand-in lacks
  EXPECT_EQ((*c)->SetButton(17, 1, true).Message(), "vJoy device 17 not available (status=3)");
}

TEST_F(StandIn, LoadedFromTheRegisteredInstallFolderUnderTheInstallersName) {
  std::filesystem::path install = f_.dir / "vJoy";
  std::filesystem::create_directories(install / "x64");
  std::filesystem::copy_file(kStandInDir / "libvJoyInterface.so",
                             install / "x64" / "vJoyInterface.dll");
  f_.SetInstallLocation(install.string() + "/");
  auto lib = std::make_shared<VJoyLibrary>(f_.registry, Env({}));
  auto c = NewController(lib);
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_FALSE((*c)->ResetDevice(1));
  (*c)->RelinquishAll();
  EXPECT_THAT(Lines(record_), ::testing::Contains("ResetVJD 1 -> 1"));
}

TEST_F(StandIn, RemappedButtonCommandsPressAndReleaseTheGamesDevice) {
  auto lib = std::make_shared<VJoyLibrary>(f_.registry, Env({{"VJOY_DIR", kStandInDir.string()}}));
  auto c = NewController(lib).value();
  executor::CompositeExecutor exec(nullptr, c, nullptr);
  exec.SetVJoyMappings({engine::VJoyDeviceMapping{1, 2, "remapped", false}});
  engine::ExecutorCommand press;
  press.Type = "vjoy_button";
  press.DeviceID = 1;
  press.VJoyBtn = 4;
  press.Pressed = true;
  ASSERT_FALSE(exec.Execute(press));
  engine::ExecutorCommand release = press;
  release.Pressed = false;
  ASSERT_FALSE(exec.Execute(release));
  c->RelinquishAll();
  std::vector<std::string> sets;
  for (const std::string& l : Lines(record_)) {
    if (l.starts_with("SetBtn")) sets.push_back(l);
  }
  EXPECT_THAT(sets, ElementsAre("SetBtn 1 2 4 -> 1", "SetBtn 0 2 4 -> 1"));
}

// The evdev node of the input device with this name, "" when none.
std::string EventNodeNamed(const std::string& name) {
  DIR* d = opendir("/sys/class/input");
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (!n.starts_with("event")) continue;
    std::ifstream in("/sys/class/input/" + n + "/device/name");
    std::string got;
    std::getline(in, got);
    if (got == name) found = "/dev/input/" + n;
  }
  closedir(d);
  return found;
}

TEST(StandInUinput, ButtonAndAxisReachTheEvdevNode) {
  if (access("/dev/uinput", W_OK) != 0) {
    GTEST_SKIP() << "/dev/uinput is not writable here: the uinput joystick cannot be created";
  }
  unsetenv("OMBREL_VJOY_RECORD");
  Fixture f;
  auto lib = std::make_shared<VJoyLibrary>(f.registry, Env({{"VJOY_DIR", kStandInDir.string()}}));
  auto c = NewController(lib).value();
  ASSERT_FALSE(c->Acquire(7));
  std::string node;
  for (int i = 0; i < 200 && node.empty(); ++i) {  // udev may take a moment to make the node
    node = EventNodeNamed("Ombrel vJoy Device 7");
    if (node.empty() || access(node.c_str(), R_OK) != 0) {
      node.clear();
      usleep(10000);
    }
  }
  ASSERT_FALSE(node.empty()) << "no evdev node for the uinput joystick";
  int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(c->SetButton(7, 2, true));
  ASSERT_FALSE(c->SetAxis(7, kAxisZ, 1234));
  bool saw_button = false, saw_axis = false;
  for (int i = 0; i < 100 && !(saw_button && saw_axis); ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    input_event ev;
    while (read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
      if (ev.type == EV_KEY && ev.code == BTN_THUMB && ev.value == 1) saw_button = true;
      if (ev.type == EV_ABS && ev.code == ABS_Z && ev.value == 1234) saw_axis = true;
    }
  }
  close(fd);
  c->RelinquishAll();
  EXPECT_TRUE(saw_button);
  EXPECT_TRUE(saw_axis);
}

}  // namespace
}  // namespace ombrel::vjoy
