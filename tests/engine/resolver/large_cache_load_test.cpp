// Loading a learned cache large enough to be decoded, cleaned and indexed on several threads:
// the result must be the one a single thread gives, and a load that changes nothing writes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/resolver/cachefile/cache_entry_cleaning.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::Context;
using testing::kOwner;
using testing::kInputPolicy;
using testing::Learned;

// Entries of every kind the cleaning treats differently, repeated so that alias groups, their
// primaries and the entries dropped fall on both sides of chunk boundaries.
std::vector<CacheEntry> VariedEntries(size_t n) {
  std::vector<CacheEntry> out;
  for (size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    CacheEntry e = Learned("Raise  Shield " + id, "shield_" + id);
    switch (i % 9) {
      case 0:  // an alias whose group's primary stands far away in the list
        e.EntryKind = "alias";
        e.AliasGroup = "raise shield " + std::to_string((i + n / 2) % n);
        break;
      case 1:  // a primary of a group another primary names later: the last one wins
        e.AliasGroup = "group " + std::to_string(i % 4);
        break;
      case 2:
        e.Phrase = "  ";  // no canonical phrase: dropped
        break;
      case 3:
        e.SpeechLocale = "xx-YY";  // no such locale: dropped
        break;
      case 4:
        e.SpeechLocale = " FR_fr ";
        e.ResponseLocale = "";
        break;
      case 5:
        e.Phrase = "boost for 5 seconds " + id;
        e.DurationMs = i % 2 ? 5000 : 3000;  // a contradicting duration is dropped
        break;
      case 6:
        e.Source = "starter_generated";  // not made for this context: dropped
        break;
      case 7:
        e.EntryKind = "alias";
        e.AliasGroup = "group " + std::to_string(i % 4);
        break;
      default:
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

TEST(LargeCacheCleaningTest, EveryThreadCountCleansAsOneThreadDoes) {
  const ContextHashInput input = Context();
  const base::Time now = base::Time::FromUnix(1'700'000'000, 0);
  for (size_t n : {size_t{1}, size_t{17}, size_t{2500}}) {
    const std::vector<CacheEntry> entries = VariedEntries(n);
    const std::vector<CacheEntry> want = cleanLoadedCacheEntries(entries, now, input, 1);
    for (size_t threads : {size_t{2}, size_t{3}, size_t{8}, n + 5}) {
      EXPECT_EQ(cleanLoadedCacheEntries(entries, now, input, threads), want)
          << n << " entries, " << threads << " threads";
    }
  }
  // What one thread gives is the cleaning itself: aliases point at their primary's phrase.
  const std::vector<CacheEntry> cleaned = cleanLoadedCacheEntries(VariedEntries(18), now, input, 1);
  ASSERT_FALSE(cleaned.empty());
  EXPECT_EQ(cleaned.front().AliasGroup, "raise shield 9");
  for (const CacheEntry& e : cleaned) EXPECT_NE(e.SpeechLocale, "xx-YY");
}

// The process-wide arena limit for one scope; 0 leaves the environment's.
struct ScopedArenas {
  explicit ScopedArenas(size_t arenas) { SetAllocatorArenas(arenas); }
  ~ScopedArenas() { SetAllocatorArenas(0); }
};

TEST(AllocatingChunkThreadsTest, NeverMoreThanTheArenasNorThanTheListIsWorth) {
  const size_t large = kParallelEntries, all = ChunkThreads(large);
  struct Case {
    size_t arenas, n, want;
  };
  for (const Case& c : {Case{1, large, 1}, Case{2, large, std::min<size_t>(2, all)}, Case{64, large, all},
                        Case{2, kParallelEntries - 1, 1}}) {
    ScopedArenas arenas(c.arenas);
    EXPECT_EQ(AllocatingChunkThreads(c.n), c.want) << c.arenas << " arenas, " << c.n << " entries";
  }
}

class LargeCacheLoadTest : public testing::ResolverTest {
 protected:
  void IndexesALargeCacheInFileOrder();
};

TEST_F(LargeCacheLoadTest, TheIndexOfALargeCacheKeepsFileOrder) {
  for (size_t arenas : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE(arenas);
    ScopedArenas limit(arenas);
    Fresh();
    IndexesALargeCacheInFileOrder();
  }
}

void LargeCacheLoadTest::IndexesALargeCacheInFileOrder() {
  const size_t n = kParallelEntries + 1000;
  std::vector<CacheEntry> entries;
  for (size_t i = 0; i < n; ++i) {
    entries.push_back(Learned("engage thruster " + std::to_string(i), "thruster_" + std::to_string(i)));
  }
  // One phrase learned twice, first and last in the file: the later entry answers.
  entries.front() = Learned("divert power", "first");
  entries.back() = Learned("divert power", "last");
  entries[n / 2].Stale = true;
  LoadEntries(entries);

  EXPECT_EQ(resolver_->Resolve("divert power", kOwner.profileID, "").Action, "last");
  EXPECT_FALSE(resolver_->Resolve("engage thruster " + std::to_string(n / 2), kOwner.profileID, "").Matched);
  for (size_t i : {size_t{1}, n / 3, n / 2 + 1, n - 2}) {
    const engine::ResolveResult r = resolver_->Resolve("engage thruster " + std::to_string(i), kOwner.profileID, "");
    EXPECT_TRUE(r.Matched && r.Source == "cached") << i;
    EXPECT_EQ(r.Action, "thruster_" + std::to_string(i));
  }
}

// The index takes each entry's canonical phrase from the cleaning: the phrases must be those of
// the entries kept, in their order, whether the cleaning or a correction dropped entries.
TEST_F(LargeCacheLoadTest, EveryKeptEntryIsIndexedUnderItsOwnPhrase) {
  const size_t n = kParallelEntries + 1000;
  std::vector<CacheEntry> entries;
  auto dropped = [](size_t i) { return i % 7 == 3; };
  for (size_t i = 0; i < n; ++i) {
    entries.push_back(Learned(dropped(i) ? "  " : "Engage  THRUSTER " + std::to_string(i),
                              "thruster_" + std::to_string(i)));
  }
  const size_t corrected = n / 2;
  ASSERT_FALSE(dropped(corrected));
  for (bool correct : {false, true}) {
    SCOPED_TRACE(correct ? "a correction drops an entry" : "no correction");
    Fresh();
    if (correct) {
      resolver_->LoadCorrectionsForProfile(
          kOwner.profileID, {CorrectionEntry{.Phrase = "engage thruster " + std::to_string(corrected),
                                             .CorrectAction = "boost", .ActionType = "single_action",
                                             .ProfileID = kOwner.profileID, .InputPolicyID = kInputPolicy}});
    }
    LoadEntries(entries);
    for (size_t i : {size_t{0}, size_t{4}, size_t{11}, n / 3, corrected - 1, corrected + 1, n - 1}) {
      ASSERT_FALSE(dropped(i));
      const engine::ResolveResult r =
          resolver_->Resolve("engage thruster " + std::to_string(i), kOwner.profileID, "");
      EXPECT_TRUE(r.Matched && r.Source == "cached") << i;
      EXPECT_EQ(r.Action, "thruster_" + std::to_string(i));
    }
    const engine::ResolveResult r =
        resolver_->Resolve("engage thruster " + std::to_string(corrected), kOwner.profileID, "");
    EXPECT_EQ(r.Matched && r.Source == "cached", !correct);
  }
}

TEST_F(LargeCacheLoadTest, ALoadThatChangesNothingWritesNothing) {
  const ContextHashInput input = Context();
  LoadEntries({Learned("raise shields", "shields")}, input);
  ASSERT_FALSE(resolver_->Close());
  EXPECT_EQ(store_->saves(), 1) << "the first load stamps the context into the file";

  // The stamped file loaded again, by a new resolver (a new write coordinator) as at the next
  // activation.
  Fresh();
  ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
  EXPECT_TRUE(resolver_->Resolve("raise shields", kOwner.profileID, "").Matched);
  ASSERT_FALSE(resolver_->Close());
  EXPECT_EQ(store_->saves(), 1);

  // Another context changes the file, which is written again.
  Fresh();
  ASSERT_FALSE(resolver_->LoadCache(kOwner, Context(kOwner.profileID, "game-y"), &hasher_));
  ASSERT_FALSE(resolver_->Close());
  EXPECT_EQ(store_->saves(), 2);
  EXPECT_EQ(store_->Get(kOwner)->SemanticGameID, "game-y");
  resolver_.reset();
}

// The revalidations run on parts of a large list side by side: every mark, and the rebuild mark
// a stale entry in any one part sets, are those of one pass over the whole list.
TEST_F(LargeCacheLoadTest, ALargeCacheIsRevalidatedAsOnePassWould) {
  ContextHashInput input = Context();
  input.AvailableActionIDs = std::set<std::string>{"bound"};
  const size_t n = 2 * kParallelEntries + 7;
  const base::Time now = base::Time::FromUnix(1'700'000'000, 0);
  auto fresh = [&] {
    std::vector<CacheEntry> entries;
    for (size_t i = 0; i < n; ++i) entries.push_back(Learned("engage thruster " + std::to_string(i), "bound"));
    return entries;
  };
  auto serial = [&](std::vector<CacheEntry> entries) {
    entries = cleanLoadedCacheEntries(std::move(entries), now, input, 1);
    revalidateCacheEntriesForActiveBindings(entries, input.ActiveSetID, *input.AvailableActionIDs,
                                            input.CompositeDefinitions);
    revalidateCacheEntriesForComposites(entries, input);
    revalidateCacheEntriesForTranslations(entries, input);
    return entries;
  };
  auto stale = [](const std::vector<CacheEntry>& entries) {
    std::vector<bool> out;
    for (const CacheEntry& e : entries) out.push_back(e.Stale);
    return out;
  };

  std::vector<CacheEntry> mixed = fresh();
  for (size_t i = 0; i < n; ++i) {
    if (i % 4 == 1) mixed[i].Action = "unbound";  // goes stale
    if (i % 4 == 2) mixed[i].Stale = true;        // bound again: fresh
    if (i % 4 == 3) {                             // a translation made for another one: stale
      mixed[i].SpeechLocale = "fr-FR";
      mixed[i].TranslationFingerprint = "older";
    }
  }
  Fresh();
  LoadEntries(mixed, input);
  CacheFile loaded = resolver_->ReadCache(kOwner).value();
  EXPECT_EQ(stale(loaded.Entries), stale(serial(mixed)));
  EXPECT_TRUE(loaded.NeedsRebuild);

  // One entry gone stale, in the first part, the middle or the calling thread's last part.
  for (size_t at : {size_t{0}, n / 2, n - 1}) {
    for (bool byTranslation : {false, true}) {
      std::vector<CacheEntry> entries = fresh();
      if (byTranslation) {
        entries[at].SpeechLocale = "fr-FR";
        entries[at].TranslationFingerprint = "older";
      } else {
        entries[at].Action = "unbound";
      }
      Fresh();
      LoadEntries(entries, input);
      loaded = resolver_->ReadCache(kOwner).value();
      EXPECT_TRUE(loaded.NeedsRebuild) << at << (byTranslation ? " by translation" : " by binding");
      EXPECT_EQ(std::count_if(loaded.Entries.begin(), loaded.Entries.end(), [](const CacheEntry& e) { return e.Stale; }),
                1)
          << at;
      EXPECT_TRUE(loaded.Entries[at].Stale) << at;
    }
  }
}

// A load says itself what its preparation changed, rather than comparing with the file it
// read: each kind of change is written once, and the file written is a fixed point.
TEST_F(LargeCacheLoadTest, EachChangeALoadMakesIsWrittenOnce) {
  ContextHashInput input = Context();
  input.AvailableActionIDs = std::set<std::string>{"shields", "boost"};
  std::vector<CacheEntry> base{Learned("raise shields", "shields"), Learned("shields up", "shields"),
                               Learned("boost for 5 seconds", "boost")};
  base[0].AliasGroup = "raise shields";
  base[1].EntryKind = "alias";
  base[1].AliasGroup = "raise shields";
  base[2].DurationMs = 5000;
  LoadEntries(base, input);
  ASSERT_FALSE(resolver_->Close());
  ASSERT_EQ(store_->saves(), 1);
  const CacheFile stamped = *store_->Get(kOwner);
  ASSERT_EQ(stamped.Entries.size(), 3u);
  ASSERT_FALSE(stamped.Entries[2].VariableTemplate.empty());
  ASSERT_FALSE(stamped.NeedsRebuild);

  const struct {
    const char* name;
    std::function<void(CacheFile&)> change;
    std::vector<CorrectionEntry> corrections;
  } cases[] = {
      {"a locale to normalise", [](CacheFile& f) { f.Entries[0].SpeechLocale = " en_us "; }, {}},
      {"a response locale to fill in", [](CacheFile& f) { f.Entries[0].ResponseLocale.clear(); }, {}},
      {"an alias group to re-point", [](CacheFile& f) { f.Entries[1].AliasGroup = "Raise  Shields"; }, {}},
      {"an entry to drop", [](CacheFile& f) { f.Entries.push_back(Learned("  ", "shields")); }, {}},
      {"a duration template to refresh", [](CacheFile& f) { f.Entries[2].VariableTemplate.clear(); }, {}},
      {"a stale entry bound again", [](CacheFile& f) { f.Entries[0].Stale = true; }, {}},
      {"an entry whose action is no longer bound", [](CacheFile& f) { f.Entries[0].Action = "gone"; }, {}},
      {"a rebuild mark to clear", [](CacheFile& f) { f.NeedsRebuild = true; }, {}},
      {"an entry corrected away", [](CacheFile&) {},
       {CorrectionEntry{.Phrase = "shields up", .CorrectAction = "boost", .ActionType = "single_action",
                        .ProfileID = kOwner.profileID, .InputPolicyID = kInputPolicy}}},
  };
  for (const auto& c : cases) {
    CacheFile changed = stamped;
    c.change(changed);
    store_->Put(kOwner, changed);
    const int saves = store_->saves();
    for (int load = 0; load < 2; ++load) {
      Fresh();
      resolver_->LoadCorrectionsForProfile(kOwner.profileID, c.corrections);
      ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_)) << c.name;
      ASSERT_FALSE(resolver_->Close());
    }
    EXPECT_EQ(store_->saves(), saves + 1) << c.name << ": written at the first load only";
    EXPECT_NE(*store_->Get(kOwner), changed) << c.name;
  }
  resolver_.reset();
}

// A load under another context prepares a copy of the record the coordinator holds: the copy
// must come out as that record read from the file would, and the record itself must not change.
TEST_F(LargeCacheLoadTest, AHeldRecordIsPreparedAsTheSameFileReadAgain) {
  CacheFile file;
  file.Version = kCacheFileVersion;
  file.ContextHash = "from an older context";
  file.StarterGeneration = StarterGenerationState{.ProfileID = kOwner.profileID, .Status = "complete"};
  file.Entries = VariedEntries(kParallelEntries + 1000);
  store_->Put(kOwner, file);
  ASSERT_FALSE(resolver_->LoadCache(kOwner, Context(kOwner.profileID, "game-x"), &hasher_));
  const std::shared_ptr<const CacheFile> held = resolver_->CacheWrites()->loadSharedWithRevision(kOwner).record;
  ASSERT_TRUE(held);
  const CacheFile before = *held;

  const ContextHashInput other = Context(kOwner.profileID, "game-y");
  ASSERT_FALSE(resolver_->LoadCache(kOwner, other, &hasher_));
  const CacheFile fromHeld = *resolver_->CacheWrites()->loadSharedWithRevision(kOwner).record;
  EXPECT_EQ(*held, before);

  store_->Put(kOwner, before);
  Fresh();
  ASSERT_FALSE(resolver_->LoadCache(kOwner, other, &hasher_));
  const CacheFile fromFile = *resolver_->CacheWrites()->loadSharedWithRevision(kOwner).record;
  EXPECT_EQ(fromHeld.SemanticGameID, "game-y");
  EXPECT_TRUE(fromHeld.StarterGeneration.has_value());
  EXPECT_EQ(fromHeld, fromFile);
}

// A loaded cache is one record shared by the write coordinator and the resolver, whether the
// load changed the file (the prepared record is staged) or not (the coordinator's is kept),
// and after a mutation: two copies of a large cache were most of the application's memory.
TEST_F(LargeCacheLoadTest, TheLoadedCacheIsHeldOnce) {
  const ContextHashInput input = Context();
  auto heldBy = [&] {
    std::shared_ptr<const CacheFile> record = resolver_->CacheWrites()->loadSharedWithRevision(kOwner).record;
    return record ? record.use_count() - 1 : 0;  // besides this one
  };
  LoadEntries({Learned("raise shields", "shields")}, input);
  EXPECT_EQ(heldBy(), 2) << "a load that stamped the file";
  ASSERT_FALSE(resolver_->Close());

  Fresh();
  ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
  EXPECT_EQ(heldBy(), 2) << "a load that changed nothing";

  auto mutated = resolver_->MutateCache(kOwner, [](CacheFile& f) {
    f.Entries.push_back(Learned("lower shields", "unshield"));
    return base::Error();
  });
  ASSERT_FALSE(mutated.err);
  EXPECT_EQ(heldBy(), 2) << "a mutation";
  EXPECT_EQ(resolver_->Resolve("lower shields", kOwner.profileID, "").Action, "unshield");
  EXPECT_EQ(resolver_->Resolve("raise shields", kOwner.profileID, "").Action, "shields");
}

}  // namespace
}  // namespace ombrel::resolver
