#include "update/durable/machine_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/as_user.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

TEST(MachineRegistry, ElevatedRunsIgnoreTheVariableAndRefuseAStoreAUserOwns) {
  testing::TempDir tmp;
  InstallLocations at;
  at.state_root = tmp / "ombrel-updater";
  platform::FileRegistry planted(tmp / "planted");
  ASSERT_FALSE(planted.WriteString(RegistryHive::kLocalMachine, "SOFTWARE\\X", "AppPath", "/evil"));
  testing::ScopedEnv env("OMBREL_REGISTRY_ROOT", (tmp / "planted").c_str());

  auto user = machineRegistry(at, false);
  EXPECT_EQ(*user->ReadString(RegistryHive::kLocalMachine, "SOFTWARE\\X", "AppPath"), "/evil");

  ASSERT_FALSE(ensureMachineRegistryRoot(at));
  auto elevated = machineRegistry(at, true);
  auto read = elevated->ReadString(RegistryHive::kLocalMachine, "SOFTWARE\\X", "AppPath");
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), platform::RegistryNotFound()));
  ASSERT_FALSE(elevated->WriteString(RegistryHive::kLocalMachine, "SOFTWARE\\X", "AppPath", "/ok"));
  EXPECT_EQ(*machineRegistry(at, true)->ReadString(RegistryHive::kLocalMachine, "SOFTWARE\\X",
                                                   "AppPath"),
            "/ok");

  ASSERT_EQ(chown(machineRegistryRoot(at).c_str(), testing_support::kUserUid, 0), 0);
  auto refused = machineRegistry(at, true)->ReadString(RegistryHive::kLocalMachine, "SOFTWARE\\X",
                                                        "AppPath");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "validate machine registry: pre-existing updater state directory has an unsafe owner");
}

}  // namespace
}  // namespace ombrel::update
