#include "app/commands/cache_service.h"

#include <gtest/gtest.h>

#include "command_fakes.h"
#include "engine/resolver/cachefile/fake_cache_store.h"

namespace ombrel::app {
namespace {

using resolver::CacheEntry;
using resolver::CacheFile;
using resolver::CacheOwnerScope;
using testing::FakeCommandAccount;

constexpr const char* kProfile = "p1";

CacheEntry Entry(std::string phrase, std::string action, std::string before_action = "",
                 std::string before_phrase = "", std::string alias = "") {
  CacheEntry e;
  e.Phrase = std::move(phrase);
  e.Action = std::move(action);
  e.ActionType = "single_action";
  e.Source = "learned";
  e.EntryKind = "primary";
  e.BeforeActionID = std::move(before_action);
  e.BeforePhrase = std::move(before_phrase);
  e.AliasGroup = std::move(alias);
  e.Confidence = 0.9;
  return e;
}

std::vector<std::string> Phrases(const std::vector<CacheEntry>& list) {
  std::vector<std::string> out;
  for (const CacheEntry& e : list) {
    out.push_back(e.Phrase + (e.BeforeActionID.empty() ? "" : "@" + e.BeforeActionID));
  }
  return out;
}

TEST(CacheAuthorityTest, CaptureBindAndCheck) {
  auto account = std::make_shared<FakeCommandAccount>();
  EXPECT_EQ(captureCacheOperationAuthority(account.get(), kProfile).error().Message(),
            "authenticated cache account required");
  account->Guest();
  EXPECT_EQ(captureCacheOperationAuthority(account.get(), kProfile).error().Message(),
            "authenticated cache account required");
  EXPECT_EQ(captureCacheOperationAuthority(nullptr, kProfile).error().Message(),
            "authenticated cache account required");

  // No user ID in the state: the token's subject stands in; with neither, no account ID.
  account->SignIn("", "a@example.com", "jwt-for-u7");
  auto a = captureCacheOperationAuthority(account.get(), kProfile);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->accountID, "u7");
  EXPECT_EQ(a->scope, (CacheOwnerScope{"u7", kProfile}));
  account->SignIn("", "a@example.com", "opaque");
  EXPECT_EQ(captureCacheOperationAuthority(account.get(), kProfile).error().Message(),
            "cache account ID required");
  account->SignIn("u1", "A@Example.com", "t1");
  EXPECT_EQ(captureCacheOperationAuthority(account.get(), "  ").error().Message(),
            "cache profile ID required");
  a = captureCacheOperationAuthority(account.get(), kProfile);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->viewerScope, (CommandViewerScope{"u1", "a@example.com", true}));

  // The same user signing in again is a new authority: the change is refused unrun.
  account->SignOut();
  account->SignIn("u1", "A@Example.com", "t1");
  EXPECT_FALSE(a->stillCurrent(account.get()));
  bool ran = false;
  EXPECT_EQ(a->mutateIfCurrent(account.get(), [&] { ran = true; return base::Error(); }),
            errCacheOperationAuthorityChanged());
  EXPECT_FALSE(ran);

  a = captureCacheOperationAuthority(account.get(), kProfile);
  const base::Error own = base::Error::New("disk full");
  EXPECT_EQ(a->mutateIfCurrent(account.get(), [&] { return own; }), own);
  // A token refresh while the change runs: it stays done, and the caller learns of it.
  EXPECT_EQ(a->mutateIfCurrent(account.get(), [&] {
              ran = true;
              account->Refresh("t2");
              return base::Error();
            }),
            errCacheOperationAuthorityChanged());
  EXPECT_TRUE(ran);
}

TEST(CacheEntryTermsTest, ContextMatching) {
  EXPECT_EQ(normaliseCacheBeforePhrase("  Gear DOWN!! now "), "gear down now");
  EXPECT_EQ(normaliseCacheBeforePhrase("über"), "ber");
  const CacheEntry plain = Entry("lights", "a");
  const CacheEntry after_gear = Entry("lights", "a", "gear", "Gear down!");
  EXPECT_TRUE(cacheEntryContextMatches(after_gear, Entry("lights", "a", "gear", "gear down")));
  EXPECT_FALSE(cacheEntryContextMatches(after_gear, Entry("lights", "a", "gear")));
  EXPECT_FALSE(cacheEntryContextMatches(after_gear, Entry("lights", "a", "flaps", "gear down")));
  EXPECT_TRUE(cacheEntriesShareContext(plain, Entry("x", "b")));
  EXPECT_FALSE(cacheEntriesShareContext(plain, after_gear));
  CacheEntry flagged = Entry("lights", "a");
  flagged.Contextual = true;
  EXPECT_FALSE(cacheEntryMatchesTarget(flagged, plain));
  EXPECT_TRUE(cacheEntryMatchesTarget(Entry(" lights ", "a"), plain));
  EXPECT_FALSE(cacheEntryMatchesTarget(Entry("Lights", "a"), plain));
}

// The service over a real resolver and its write coordinator, or over the store alone.
class CacheServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    account_->SignIn("u1", "u1@example.com", "t1");
    store_ = std::make_shared<resolver::FakeCacheStore>();
    if (GetParam()) resolver_ = resolver::NewFastTrackResolver(store_, nullptr, nullptr);
    service_.Wire(resolver_, nullptr, store_);
  }
  void TearDown() override {
    if (resolver_) (void)resolver_->Close();
  }
  void Put(std::vector<CacheEntry> entries) {
    CacheFile f;
    f.Version = resolver::kCacheFileVersion;
    f.ContextHash = "ctx";
    f.Entries = std::move(entries);
    store_->Put(owner_, f);
  }
  std::vector<CacheEntry> Entries() {
    auto list = service_.GetCacheEntries(kProfile);
    EXPECT_TRUE(list) << list.error().Message();
    return list.value_or(std::vector<CacheEntry>{});
  }

  std::shared_ptr<FakeCommandAccount> account_ = std::make_shared<FakeCommandAccount>();
  std::shared_ptr<resolver::FakeCacheStore> store_;
  std::shared_ptr<resolver::FastTrackResolver> resolver_;
  CacheService service_{account_};
  const CacheOwnerScope owner_{"u1", kProfile};
};

TEST_P(CacheServiceTest, DeleteRemovesOnlyTheTargetsContextAndItsAliasSiblings) {
  Put({Entry("lights", "a", "", "", "lights"), Entry("lights", "a", "gear", "gear down", "lights"),
       Entry("lamps", "a", "", "", "lights"), Entry("lamps on", "a", "gear", "gear down", "lights"),
       Entry("beams", "b")});
  ASSERT_FALSE(service_.DeleteCacheEntry(kProfile, " lights "));
  EXPECT_EQ(Phrases(Entries()),
            (std::vector<std::string>{"lights@gear", "lamps on@gear", "beams"}));
  CacheEntry contextual = Entry("lights", "", "gear", "Gear down!");
  ASSERT_FALSE(service_.DeleteCacheEntryByKey(kProfile, contextual));
  EXPECT_EQ(Phrases(Entries()), (std::vector<std::string>{"beams"}));
  EXPECT_FALSE(service_.DeleteCacheEntry(kProfile, "nothing like it"));
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(service_.DeleteCacheEntry(kProfile, " ").Message(), "phrase required");
}

TEST_P(CacheServiceTest, EditsMakeAPlainLearnedEntryAndRefuseAConflict) {
  CacheEntry old = Entry("gear", "gear_down", "", "", "gear");
  old.HitCount = 7;
  old.CreatedAt = base::Time::FromUnix(1000);
  old.Keywords = {"gear"};
  old.MaxGap = 2;
  old.VariableTemplate = "gear for {duration}";
  old.Source = "starter_generated";
  old.EntryKind = "exact";
  old.EntryID = "e1";
  Put({old, Entry("gear please", "gear_down", "", "", "gear"), Entry("Lights", "lights"),
       Entry("lights", "x", "gear", "gear down")});

  CacheEntry edit = Entry("LIGHTS", "gear_down");
  EXPECT_EQ(service_.UpdateCacheEntry(kProfile, "gear", edit).Message(),
            "edited phrase conflicts with an existing exact command");
  EXPECT_EQ(service_.UpdateCacheEntry(kProfile, "nope", edit).Message(), "cache entry not found");
  EXPECT_EQ(service_.UpdateCacheEntry(kProfile, " ", edit).Message(), "original phrase required");

  edit.Phrase = "  ";
  ASSERT_FALSE(service_.UpdateCacheEntry(kProfile, "gear", edit));
  const std::vector<CacheEntry> after = Entries();
  // The alias sibling in the same context went with it; the contextual "lights" stays.
  ASSERT_EQ(Phrases(after), (std::vector<std::string>{"gear", "Lights", "lights@gear"}));
  const CacheEntry& n = after[0];
  EXPECT_EQ(n.EntryID, "e1");
  EXPECT_EQ(n.Source, "learned");
  EXPECT_EQ(n.EntryKind, "primary");
  EXPECT_EQ(n.HitCount, 7);
  EXPECT_EQ(n.CreatedAt, base::Time::FromUnix(1000));
  EXPECT_TRUE(n.Keywords.empty());
  EXPECT_EQ(n.MaxGap, 0);
  EXPECT_TRUE(n.VariableTemplate.empty());
  EXPECT_TRUE(n.AliasGroup.empty());
  EXPECT_FALSE(n.UpdatedAt.IsZero());
  // A contextual entry with the same phrase is no conflict.
  edit.Phrase = "lights";
  EXPECT_EQ(service_.UpdateCacheEntry(kProfile, "gear", edit).Message(),
            "edited phrase conflicts with an existing exact command");
  ASSERT_FALSE(service_.DeleteCacheEntry(kProfile, "Lights"));
  ASSERT_FALSE(service_.UpdateCacheEntry(kProfile, "gear", edit));
  EXPECT_EQ(Phrases(Entries()), (std::vector<std::string>{"lights", "lights@gear"}));
}

TEST_P(CacheServiceTest, CompositeEditsKeepOrDropTheComposite) {
  CacheEntry combo = Entry("combo", "boost");
  combo.ActionType = "composite_action";
  combo.Composite = engine::CompositeDefinition{{"a", "b"}, 120};
  combo.CompositeFingerprint = "fp";
  combo.Stale = true;
  Put({combo});
  CacheEntry edit = combo;
  edit.Phrase = "combo two";
  ASSERT_FALSE(service_.UpdateCacheEntry(kProfile, "combo", edit));
  CacheEntry kept = Entries().at(0);
  EXPECT_EQ(kept.ActionType, "composite_action");
  ASSERT_TRUE(kept.Composite);
  EXPECT_EQ(kept.Composite->Actions, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(kept.Composite->InterActionDelayMs, 120);
  EXPECT_EQ(kept.CompositeFingerprint, "fp");
  EXPECT_TRUE(kept.Stale);

  edit.Action = "other";
  ASSERT_FALSE(service_.UpdateCacheEntry(kProfile, "combo two", edit));
  kept = Entries().at(0);
  EXPECT_EQ(kept.ActionType, "single_action");
  EXPECT_FALSE(kept.Composite);
  EXPECT_FALSE(kept.Stale);
}

TEST_P(CacheServiceTest, ReadsRefuseAnotherAccountsDataAndStatsCount) {
  CacheEntry stale = Entry("b", "b");
  stale.Stale = true;
  Put({Entry("a", "a"), stale});
  auto stats = service_.GetCacheStats(kProfile);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->EntryCount, 2);
  EXPECT_EQ(stats->ContextHash, "ctx");
  EXPECT_TRUE(stats->Stale);

  // A profile read for the first time, so that the resolver's coordinator loads it from the store.
  CacheFile other;
  other.Entries = {Entry("c", "c")};
  store_->Put({"u1", "p2"}, other);
  store_->onLoad = [&](const CacheOwnerScope&) { account_->SignIn("u2", "u2@example.com", "t9"); };
  auto list = service_.GetCacheEntries("p2");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), errCacheOperationAuthorityChanged());
}

TEST_P(CacheServiceTest, ClearDisarmsTheGuidedCommandEvenWhenRefused) {
  Put({Entry("a", "a")});
  std::vector<std::string> reasons;
  service_.SetGuidedCommandDisarmer([&](const std::string& r) { reasons.push_back(r); });
  ASSERT_FALSE(service_.ClearCache(kProfile));
  EXPECT_TRUE(Entries().empty());
  Put({Entry("a", "a")});
  service_.SetGuidedCommandDisarmer([&](const std::string& r) {
    reasons.push_back(r);
    account_->SignIn("u2", "", "t2");
  });
  EXPECT_EQ(service_.ClearCache(kProfile), errCacheOperationAuthorityChanged());
  EXPECT_EQ(reasons, (std::vector<std::string>{"unknown_authority", "unknown_authority"}));
  EXPECT_EQ(store_->Get(owner_)->Entries.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, CacheServiceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Resolver" : "StoreOnly"; });

class FakeRebuilder final : public resolver::CacheRebuilder {
 public:
  base::Error Rebuild(const CacheOwnerScope& scope, const resolver::RebuildAuthority& a) override {
    scope_ = scope;
    authority_ = a;
    return {};
  }
  resolver::RebuildStatus Status(const CacheOwnerScope& scope) override {
    resolver::RebuildStatus s;
    s.InProgress = true;
    s.ProfileID = scope.profileID;
    s.Total = 3;
    return s;
  }
  CacheOwnerScope scope_;
  resolver::RebuildAuthority authority_;
};

TEST(CacheServiceUnwiredTest, SignedOutAndUnwiredAnswersAndTheRebuildAuthority) {
  auto account = std::make_shared<FakeCommandAccount>();
  CacheService service(account);
  const std::string required = "authenticated cache account required";
  EXPECT_EQ(service.GetCacheEntries(kProfile).error().Message(), required);
  EXPECT_EQ(service.GetCacheStats(kProfile).error().Message(), required);
  EXPECT_EQ(service.GetStarterCacheStatus(kProfile, "").error().Message(), required);
  EXPECT_EQ(service.DeleteCacheEntry(kProfile, "a").Message(), required);
  EXPECT_EQ(service.UpdateCacheEntry(kProfile, "a", Entry("b", "b")).Message(), required);
  EXPECT_EQ(service.RebuildCache(kProfile).Message(), required);
  EXPECT_FALSE(service.ClearCache(kProfile));  // unwired: nothing to clear
  resolver::RebuildStatus idle = service.GetRebuildStatus(" p1 ");
  EXPECT_FALSE(idle.InProgress);
  EXPECT_EQ(idle.ProfileID, " p1 ");

  account->SignIn("u1", "", "t1");
  EXPECT_TRUE(service.GetCacheEntries(kProfile)->empty());
  EXPECT_EQ(service.GetStarterCacheStatus(kProfile, "")->Count, 0);
  EXPECT_EQ(service.RebuildCache(kProfile).Message(), "rebuilder not available");

  auto rebuilder = std::make_shared<FakeRebuilder>();
  service.Wire(nullptr, rebuilder, nullptr);
  ASSERT_FALSE(service.RebuildCache(kProfile));
  EXPECT_EQ(rebuilder->scope_, (CacheOwnerScope{"u1", kProfile}));
  EXPECT_EQ(rebuilder->authority_.accessToken(), "t1");
  EXPECT_TRUE(rebuilder->authority_.current());
  EXPECT_EQ(service.GetRebuildStatus(kProfile).Total, 3);
  account->SignIn("u2", "", "t2");
  EXPECT_FALSE(rebuilder->authority_.current());
  EXPECT_EQ(rebuilder->authority_.mutate([] { return base::Error(); }),
            errCacheOperationAuthorityChanged());
}

TEST(CacheServiceStarterTest, StarterStatusGivesCountAndEarliestExpiry) {
  auto account = std::make_shared<FakeCommandAccount>();
  account->SignIn("u1", "", "t1");
  auto store = std::make_shared<resolver::FakeCacheStore>();
  CacheFile f;
  for (int64_t expiry : {5000, 0, 3000}) {
    CacheEntry e = Entry("s" + std::to_string(expiry), "a");
    e.Source = "starter_generated";
    e.ExpiresAt = expiry ? base::Time::FromUnix(expiry) : base::Time();
    f.Entries.push_back(e);
  }
  f.Entries.push_back(Entry("learned", "a"));
  store->Put({"u1", kProfile}, f);
  CacheService service(account);
  service.Wire(nullptr, nullptr, store);
  auto status = service.GetStarterCacheStatus(kProfile, "set1");
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->Count, 3);
  EXPECT_EQ(status->ExpiresAt, "1970-01-01T00:50:00Z");
}

}  // namespace
}  // namespace ombrel::app
