// A registered installation in a private tree for tests: a signed stand-in of the application in the
// canonical place, the registration naming it and the updater, the protected state folder and a
// temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/durable/locations.h"
#include "update/roles/trust/process_checks.h"
#include "update/roles/standalone.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update::testing_support {

class SignedInstallation {
 public:
  SignedInstallation() {
    namespace fs = std::filesystem;
    env.locations = {tmp / "prefix", tmp / "state", tmp / "config"};
    env.registry = std::make_shared<platform::FileRegistry>(tmp / "registry");
    env.trust = &BuildReleaseTrust();
    env.temp_dir = tmp / "temp";
    fs::create_directories(env.temp_dir);
    app = canonicalApplicationPath(env.locations);
    fs::create_directories(fs::path(app).parent_path());
    const fs::path built = OMBREL_SIGNED_STAND_IN_APPLICATION;
    fs::copy_file(built, app);
    fs::copy_file(built.string() + ".sig", app + ".sig");
    using platform::RegistryHive;
    EXPECT_FALSE(env.registry->WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", app));
    EXPECT_FALSE(env.registry->WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath",
                                           canonicalUpdaterPath(env.locations)));
    EXPECT_TRUE(ensureMachineUpdaterStateDirectory(env.locations));
  }
  ombrel::testing::TempDir tmp;
  StandaloneEnv env;
  std::string app;
};

}  // namespace ombrel::update::testing_support
