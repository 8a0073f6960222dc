// A private cache root in a temporary folder: its own protector key, a fixed machine ID and a
// fake clock for the owner-key lock, so sealed files are made and opened without touching the
// user's folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/time/fake_clock.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "testing/test_support.h"

namespace ombrel::resolver::testing {

class FixedDeviceID : public DeviceIDProvider {
 public:
  explicit FixedDeviceID(std::string id) : id_(std::move(id)) {}
  base::Result<std::string> MachineID() override { return id_; }

 private:
  std::string id_;
};

inline mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class PrivateFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path Root() const { return tmp_.path() / "ombrel" / "cache"; }

  std::shared_ptr<scopedCacheFiles> Files(std::string machine = "machine-1") {
    ScopedCacheFilesOptions o;
    o.rootDir = Root();
    o.deviceProvider = std::make_shared<FixedDeviceID>(std::move(machine));
    o.protector = protector_;
    o.clock = &clock_;
    return std::make_shared<scopedCacheFiles>(std::move(o));
  }

  ombrel::testing::TempDir tmp_;
  std::shared_ptr<platform::DataProtector> protector_ =
      std::make_shared<platform::DataProtector>(tmp_.path() / "protect");
  base::FakeClock clock_;
};

}  // namespace ombrel::resolver::testing
