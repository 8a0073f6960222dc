// Replacing, mutating and reading an owner's learned cache from other services.
#include <gtest/gtest.h>

#include "resolver_test_support.h"

namespace ombrel::resolver::testing {
namespace {

class LoadedCacheOpsTest : public ResolverTest {};

TEST_F(LoadedCacheOpsTest, ReplaceInstallsOnlyForTheLoadedOwner) {
  LoadEntries({Learned("gear", "gear_down")});

  CacheFile other;
  other.Entries = {Learned("gear", "gear_up")};
  resolver_->ReplaceLoadedCache({"acct-1", "profile-b"}, other);
  EXPECT_EQ(resolver_->Resolve("gear", kOwner.profileID, "").Action, "gear_down");

  resolver_->ReplaceLoadedCache(kOwner, other);
  EXPECT_EQ(resolver_->Resolve("gear", kOwner.profileID, "").Action, "gear_up");
  resolver_->ReplaceLoadedCache(kOwner, std::nullopt);
  EXPECT_FALSE(resolver_->Resolve("gear", kOwner.profileID, "").Matched);
}

TEST_F(LoadedCacheOpsTest, MutateWritesAtOnceAndTheIndexFollows) {
  LoadEntries({Learned("gear", "gear_down")});
  auto r = resolver_->MutateCache(kOwner, [](CacheFile& f) {
    f.Entries.push_back(Learned("flaps", "flaps_down"));
    return base::Error();
  });
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file->Entries.size(), 2u);
  EXPECT_EQ(store_->Get(kOwner)->Entries.size(), 2u) << "saved at once";
  EXPECT_EQ(resolver_->Resolve("flaps", kOwner.profileID, "").Action, "flaps_down");
  EXPECT_EQ(resolver_->ReadCache(kOwner)->Entries.size(), 2u);

  auto failed = resolver_->MutateCache(kOwner, [](CacheFile& f) {
    f.Entries.clear();
    return base::Error::New("refused");
  });
  EXPECT_EQ(failed.err.Message(), "refused");
  EXPECT_EQ(resolver_->ReadCache(kOwner)->Entries.size(), 2u);
  EXPECT_EQ(resolver_->MutateCache(kOwner, nullptr).err.Message(), "cache mutation required");

  ASSERT_FALSE(resolver_->Close());
  EXPECT_TRUE(resolver_->MutateCache(kOwner, [](CacheFile&) { return base::Error(); }).err ==
              ErrResolverCacheClosed());
}

}  // namespace
}  // namespace ombrel::resolver::testing
