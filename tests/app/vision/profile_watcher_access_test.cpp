// One lock for a profile's watcher list: the watcher store's read-modify-write and the profile
// service's own writers of the list (a save from the UI, a profile update) never interleave, so
// a write that comes while the store edits the list is not lost under the store's save.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "app/profiles/profile_test_support.h"
#include "app/vision/profile_watcher_access.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

using profiles_test::FileWith;
using profiles_test::StoreFixture;
using profiles_test::ValidWatcher;

engine::WatcherConfig StoreWatcher(const std::string& name) { return ValidWatcher("p", name); }

std::string Encoded(const engine::WatcherConfig& w) {
  base::JsonWriter jw;
  engine::WriteJson(jw, w);
  return *jw.Finish();
}

std::vector<std::string> IDs(ProfileService& s) {
  std::vector<std::string> out;
  auto list = s.GetWatchers("p");
  if (!list) return {list.error().Message()};
  for (const auto& w : *list) out.push_back(w.ID);
  return out;
}

TEST(WatcherListLock, AWriteDuringTheStoresEditIsNotLost) {
  using Writer = std::function<base::Error(ProfileService&, const std::vector<engine::WatcherConfig>&)>;
  const std::pair<const char*, Writer> writers[] = {
      {"SaveWatchers", [](ProfileService& s, const auto& list) { return s.SaveWatchers("p", list); }},
      {"UpdateProfile",
       [](ProfileService& s, const auto& list) {
         Profile p = *s.GetProfile("p");
         p.Watchers = list;
         return s.UpdateProfile(p);
       }},
  };
  for (const auto& [name, write] : writers) {
    StoreFixture f;
    f.Start(FileWith(R"({"id":"p","accountId":"me@example.com"})"));
    f.account.SignIn("u", "me@example.com");
    std::shared_ptr<ProfileService> svc(std::shared_ptr<ProfileService>{}, &f.store);
    vision::JSONWatcherStore store(std::make_shared<ProfileWatcherAccess>(svc), {});
    std::atomic<bool> wrote{false};
    base::Error written;
    std::thread other;
    base::Error err = store.Update("p", [&](std::vector<engine::WatcherConfig>& list) {
      list.push_back(StoreWatcher("FromTheEngine"));
      other = std::thread([&, w = write] {
        written = w(f.store, {StoreWatcher("FromTheUI")});
        wrote = true;
      });
      // The other writer has every chance to write between the store's read and its write.
      for (int i = 0; i < 30 && !wrote; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return base::Error();
    });
    other.join();
    ASSERT_FALSE(err) << name << ": " << err.Message();
    ASSERT_FALSE(written) << name << ": " << written.Message();
    // The store's edit was whole, and the UI's write came after it: the UI's list stands.
    EXPECT_EQ(IDs(f.store), std::vector<std::string>{"w-FromTheUI"}) << name;
  }
}

// Every writer of the list checks what it changes, with one rule set: a stored watcher that the
// rules refuse (edited by hand) blocks no write of the others (the engine's disable save and
// stop write-back are store edits) and stays stored byte for byte; the writer that changes it
// meets the same rules whichever it is.
TEST(WatcherListRules, AnInvalidStoredWatcherBlocksOnlyItself) {
  using Writer = std::function<base::Error(ProfileService&, vision::JSONWatcherStore&,
                                           std::function<void(std::vector<engine::WatcherConfig>&)>)>;
  const std::pair<const char*, Writer> writers[] = {
      {"store edit",
       [](ProfileService&, vision::JSONWatcherStore& store, auto change) {
         return store.Update("p", [&](std::vector<engine::WatcherConfig>& list) {
           change(list);
           return base::Error();
         });
       }},
      {"SaveWatchers",
       [](ProfileService& s, vision::JSONWatcherStore&, auto change) {
         auto got = s.GetWatchers("p");
         std::vector<engine::WatcherConfig> list(got->begin(), got->end());
         change(list);
         return s.SaveWatchers("p", list);
       }},
      {"UpdateProfile",
       [](ProfileService& s, vision::JSONWatcherStore&, auto change) {
         Profile p = *s.GetProfile("p");
         std::vector<engine::WatcherConfig> list(p.Watchers.begin(), p.Watchers.end());
         change(list);
         p.Watchers = list;
         return s.UpdateProfile(p);
       }},
  };
  engine::WatcherConfig bad = StoreWatcher("Fast");
  bad.Frequency = 1000;
  const std::string file = FileWith(R"({"id":"p","accountId":"me@example.com","watchers":[)" + Encoded(bad) + "," +
                                    Encoded(StoreWatcher("Good")) + "]}");
  for (const auto& [name, write] : writers) {
    StoreFixture f;
    f.Start(file);
    f.account.SignIn("u", "me@example.com");
    std::shared_ptr<ProfileService> svc(std::shared_ptr<ProfileService>{}, &f.store);
    vision::JSONWatcherStore store(std::make_shared<ProfileWatcherAccess>(svc), {});
    auto storedBad = [&] { return nlohmann::json::parse(f.fileText())["profiles"][0]["watchers"][0]; };
    const nlohmann::json before = storedBad();

    // The engine's disable save of the valid one, an edit of it, and a new watcher.
    EXPECT_FALSE(write(f.store, store, [](auto& list) { list[1].Enabled = false; })) << name;
    EXPECT_FALSE(write(f.store, store, [](auto& list) { list[1].Name = "Better"; })) << name;
    EXPECT_FALSE(write(f.store, store, [](auto& list) { list.push_back(StoreWatcher("New")); })) << name;
    EXPECT_EQ(IDs(f.store), (std::vector<std::string>{"w-Fast", "w-Good", "w-New"})) << name;
    EXPECT_EQ(storedBad(), before) << name;
    auto listed = store.Load("p");
    ASSERT_TRUE(listed) << name;
    ASSERT_EQ(listed->Invalid.size(), 1u) << name;
    EXPECT_EQ(listed->Invalid[0].Config.ID, "w-Fast") << name;

    // Changing the invalid one: the whole rule set, whichever writer.
    base::Error still = write(f.store, store, [](auto& list) { list[0].Name = "Still fast"; });
    EXPECT_EQ(still.Message(), "watcher interval must be at least 5000 milliseconds") << name;
    base::Error afk = write(f.store, store, [](auto& list) {
      list[0].Frequency = 5000;
      list[0].AFKTimeoutMinutes = 99;
    });
    EXPECT_EQ(afk.Message(), "watcher AFK timeout must be between 5 and 60 minutes") << name;
    base::Error unanchored = write(f.store, store, [](auto& list) {
      list[0].Frequency = 5000;
      list[0].WindowAnchorProcessName.clear();
    });
    EXPECT_EQ(unanchored.Message(), "watcher target must be a linked profile window") << name;
    EXPECT_EQ(storedBad(), before) << name;
    EXPECT_FALSE(write(f.store, store, [](auto& list) { list[0].Frequency = 5000; })) << name;
    EXPECT_EQ(storedBad()["frequency"], 5000) << name;
  }
}

}  // namespace
}  // namespace ombrel::app
