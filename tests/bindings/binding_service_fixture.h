// A binding service over profiles held in memory, definition files in a temporary folder and
// a game defaults service with one published game.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "bindings/binding_service_impl.h"
#include "bindings/definitions/game_defaults_service.h"
#include "testing/test_support.h"

namespace ombrel::bindings::testing {

class FakeProfiles : public ProfileLookup {
 public:
  std::optional<ProfileData> GetProfile(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(id);
    if (it == profiles_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ProfileData> GetProfiles() override {
    std::lock_guard lock(mu_);
    std::vector<ProfileData> out;
    for (const auto& [id, p] : profiles_) out.push_back(p);
    return out;
  }
  void Put(ProfileData p) {
    std::lock_guard lock(mu_);
    profiles_[p.ID] = std::move(p);
  }

 private:
  std::mutex mu_;
  std::map<std::string, ProfileData> profiles_;
};

class BindingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = newGameDefaultsService();
    profiles = std::make_shared<FakeProfiles>();
    service = std::make_shared<bindingService>(BindingServiceOptions{
        .configDir = (dir / "config").string(), .defaults = defaults, .profiles = profiles});
  }

  // A definition file of plain keyboard actions: "id:KEY" pairs, optionally with category.
  std::string WriteDefinition(const std::string& name, const std::string& actions) {
    const std::string path = (dir / name).string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ombrel::testing::WriteFile(path, "schema_version: 1\nactions:\n" + actions);
    return path;
  }

  void PublishGame(const std::string& game, const std::string& actions) {
    auto publish = defaults->PrepareFirstPartyDefaults(
        {{game, {"schema_version: 1\nactions:\n" + actions}}}, {});
    ASSERT_TRUE(publish) << publish.error().Message();
    (*publish)();
  }

  static BindingFileData File(std::string path, int64_t order = 0, std::string set = {}) {
    return BindingFileData{.BindingSetID = std::move(set), .FilePath = std::move(path),
                           .Format = "yaml", .Enabled = true, .Order = order};
  }

  ombrel::testing::TempDir dir;
  std::shared_ptr<gameDefaultsService> defaults;
  std::shared_ptr<FakeProfiles> profiles;
  std::shared_ptr<bindingService> service;
};

}  // namespace ombrel::bindings::testing
