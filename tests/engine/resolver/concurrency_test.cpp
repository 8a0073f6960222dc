#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/resolver/manual/manual_match_index.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::kOwner;
using testing::Learned;
using testing::Manual;

// Resolves from several threads while the learned cache is reloaded and cleared, corrections
// change and hits are committed, and finally the resolver is closed under them. Run under the
// sanitisers, this is where lock-order and lifetime faults show.
TEST(ResolverConcurrency, ResolvesWhileTheCacheIsReloadedAndTheResolverCloses) {
  auto store = std::make_shared<FakeCacheStore>();
  SHA256ContextHasher hasher;
  auto resolver = NewFastTrackResolver(store, nullptr, nullptr, {});
  resolver->SetResolvePolicy(testing::kInputPolicy, testing::kOutputPolicy, {testing::kProducer},
                             {testing::kProducer});
  std::vector<ManualCommand> cmds = {Manual("open map", "map"), Manual("fire missiles", "fire")};
  resolver->LoadManualProfile(kOwner.profileID, cmds, {});
  ASSERT_TRUE(resolver->InstallManualIndex(*PrepareManualIndex(base::Context::Background(), cmds)));
  store->Put(kOwner, CacheFile{.Entries = {Learned("raise shields", "shields"),
                                           Learned("lower gear", "gear")}});

  std::atomic<bool> stop{false};
  std::atomic<int> manual_misses{0}, wrong_actions{0}, learned_hits{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      while (!stop.load()) {
        engine::ResolveResult m = resolver->Resolve(t % 2 ? "fire missile" : "open map",
                                                    kOwner.profileID, "");
        if (!m.Matched) ++manual_misses;
        engine::ResolveResult l = resolver->Resolve("raise shields", kOwner.profileID, "");
        if (l.Matched) {
          ++learned_hits;
          if (l.Action != "shields") ++wrong_actions;
          (void)resolver->CommitSelectedPrivateCacheEntry(kOwner.profileID, "", l);
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    base::Error err = resolver->LoadCache(kOwner, testing::Context(), &hasher);
    EXPECT_TRUE(!err || err == ErrCacheLoadSuperseded()) << err.Message();
    if (i % 7 == 0) resolver->ClearLoadedCache();
    if (i % 11 == 0) {
      CorrectionEntry c;
      c.Phrase = "lower gear";
      c.CorrectAction = "gear_fixed";
      c.InputPolicyID = testing::kInputPolicy;
      resolver->LoadCorrectionsForProfile(kOwner.profileID, {c});
    }
  }
  std::thread closer([&] { EXPECT_FALSE(resolver->Close()); });
  closer.join();
  // Resolution keeps working on what is loaded after Close; cache changes are refused.
  EXPECT_TRUE(resolver->Resolve("open map", kOwner.profileID, "").Matched);
  EXPECT_TRUE(resolver->LoadCache(kOwner, testing::Context(), &hasher) == ErrResolverCacheClosed());
  stop = true;
  for (std::thread& w : workers) w.join();

  EXPECT_EQ(manual_misses.load(), 0);
  EXPECT_EQ(wrong_actions.load(), 0);
  EXPECT_GT(learned_hits.load(), 0);
}

}  // namespace
}  // namespace ombrel::resolver
