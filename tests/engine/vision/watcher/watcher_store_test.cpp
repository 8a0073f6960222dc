// The watcher list of a profile: a watcher of another schema version leaves the list alone
// (into the side file), an invalid one is reported beside the valid ones, and every write of
// the list is one read-modify-write under the profile's lock.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/vision/watcher/watcher_rig.h"
#include "testing/test_support.h"

namespace ombrel::vision {
namespace {

using testing::AreaWatcher;
using testing::MemoryProfiles;

std::vector<std::string> IDs(const std::vector<engine::WatcherConfig>& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.ID);
  return out;
}

TEST(WatcherStore, AWatcherOfAnotherSchemaIsSetAsideAndTheOthersStay) {
  ombrel::testing::TempDir dir;
  auto profiles = std::make_shared<MemoryProfiles>();
  engine::WatcherConfig old = AreaWatcher("old");
  old.SchemaVersion = 1;
  profiles->Put("p1", {AreaWatcher("a"), old, AreaWatcher("b")});
  JSONWatcherStore store(profiles, dir.path() / "set-aside.jsonl");
  auto listing = store.Load("p1");
  ASSERT_TRUE(listing) << listing.error().Message();
  EXPECT_EQ(IDs(listing->Watchers), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(IDs(profiles->List("p1")), (std::vector<std::string>{"a", "b"}));
  std::ifstream side(dir.path() / "set-aside.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(side, line));
  auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["profileId"], "p1");
  EXPECT_EQ(j["watcher"]["id"], "old");
  EXPECT_EQ(j["watcher"]["schemaVersion"], 1);
  EXPECT_FALSE(std::getline(side, line));
  // Nothing is lost when the side file cannot be written: the list stays as it was.
  profiles->Put("p2", {AreaWatcher("c", "p2"), [] {
                         auto w = AreaWatcher("old2", "p2");
                         w.SchemaVersion = 3;
                         return w;
                       }()});
  JSONWatcherStore unwritable(profiles, "/proc/ombrel-no-such/side.jsonl");
  EXPECT_FALSE(unwritable.Load("p2"));
  EXPECT_EQ(profiles->List("p2").size(), 2u);
}

TEST(WatcherStore, AnInvalidWatcherIsReportedAndTheValidOnesLoad) {
  auto profiles = std::make_shared<MemoryProfiles>();
  engine::WatcherConfig noAFK = AreaWatcher("bad");
  noAFK.AFKTimeoutMinutes = 0;
  engine::WatcherConfig foreign = AreaWatcher("foreign", "p9");
  profiles->Put("p1", {AreaWatcher("a"), noAFK, foreign, AreaWatcher("b")});
  JSONWatcherStore store(profiles, {});
  auto listing = store.Load("p1");
  ASSERT_TRUE(listing);
  EXPECT_EQ(IDs(listing->Watchers), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(listing->Invalid.size(), 2u);
  EXPECT_EQ(listing->Invalid[0].Config.ID, "bad");
  EXPECT_EQ(listing->Invalid[0].Error, "load watcher \"bad\": watcher AFK timeout must be between 5 and 60 minutes");
  EXPECT_EQ(listing->Invalid[1].Error, "load watcher \"foreign\": watcher profile does not match storage scope");

  // An edit of another entry keeps the invalid ones as they are; an edit that breaks a rule fails.
  ASSERT_FALSE(store.Update("p1", [](std::vector<engine::WatcherConfig>& list) {
    list[0].Name = "renamed";
    return base::Error();
  }));
  EXPECT_EQ(profiles->List("p1")[0].Name, "renamed");
  EXPECT_EQ(profiles->List("p1").size(), 4u);
  base::Error broke = store.Update("p1", [](std::vector<engine::WatcherConfig>& list) {
    list[3].Frequency = 10;
    return base::Error();
  });
  EXPECT_EQ(broke.Message(), "watcher interval must be at least 5000 milliseconds");
  EXPECT_EQ(profiles->List("p1")[3].Frequency, 5000);
  // A save checks what it changes too: the foreign entry as it is stored may stay, changed it
  // may not.
  EXPECT_FALSE(store.Save("p1", profiles->List("p1")));
  foreign.Name = "changed";
  EXPECT_EQ(store.Save("p1", {foreign}).Message(), "watcher profile does not match storage scope");
}

TEST(WatcherStore, ValidateWatcherOrder) {
  struct Case {
    std::function<void(engine::WatcherConfig&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& w) { w.ID = " "; }, "watcher ID cannot be empty"},
      {[](auto& w) { w.ProfileID = ""; }, "watcher profile ID cannot be empty"},
      {[](auto& w) { w.Region.Width = 0; }, "watcher region must have positive width and height"},
      {[](auto& w) { w.WindowRelativeRegion.reset(); }, "watcher target must be a linked profile window"},
      {[](auto& w) { w.WindowRelativeRegion->X = 0.6; }, "watcher window-relative region is invalid"},
      {[](auto& w) { w.AFKTimeoutMinutes = 3; }, "watcher AFK timeout must be between 5 and 60 minutes"},
      {[](auto& w) { w.AFKTimeoutMinutes = 61; }, "watcher AFK timeout must be between 5 and 60 minutes"},
      {[](auto& w) { w.SchemaVersion = 1; }, "watcher schema version must be 2"},
  };
  for (const Case& c : cases) {
    engine::WatcherConfig w = AreaWatcher("w");
    c.change(w);
    EXPECT_EQ(ValidateWatcher(w).Message(), c.error);
  }
  EXPECT_FALSE(ValidateWatcher(AreaWatcher("w")));
}

}  // namespace
}  // namespace ombrel::vision
