// One lock for a profile's watcher list: the watcher store's read-modify-write and the profile
// service's own writers of the list (a save from the UI, a profile update) never interleave, so
// a write that comes while the store edits the list is not lost under the store's save.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/profiles/profile_test_support.h"
#include "app/vision/profile_watcher_access.h"

namespace ombrel::app {
namespace {

using profiles_test::FileWith;
using profiles_test::StoreFixture;
using profiles_test::ValidWatcher;

// One the watcher store's rules pass as well.
engine::WatcherConfig StoreWatcher(const std::string& name) {
  engine::WatcherConfig w = ValidWatcher("p", name);
  w.Region = {0, 0, 10, 10};
  w.WindowAnchorProcessName = "game.exe";
  w.AFKTimeoutMinutes = 10;
  return w;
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

}  // namespace
}  // namespace ombrel::app
