#include "engine/resolver/cachefile/cache_write_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/resolver/cachefile/fake_cache_store.h"

namespace ombrel::resolver {
namespace {

const CacheOwnerScope kOwner{"acct", "profile"};
const CacheOwnerScope kOther{"acct", "other"};
const CacheOwnerScope kBlank{"acct", " "};

CacheFile WithPhrases(std::initializer_list<const char*> phrases) {
  CacheFile f;
  for (const char* p : phrases) f.Entries.emplace_back().Phrase = p;
  return f;
}

std::vector<std::string> Phrases(const CacheFile& f) {
  std::vector<std::string> out;
  for (const CacheEntry& e : f.Entries) out.push_back(e.Phrase.str());
  return out;
}

std::function<base::Error(CacheFile&)> Append(std::string phrase) {
  return [phrase](CacheFile& f) {
    f.Entries.emplace_back().Phrase = phrase;
    return base::Error();
  };
}

class CoordinatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCacheStore> store_ = std::make_shared<FakeCacheStore>();
  CacheWriteCoordinator coord_{store_};
};

TEST_F(CoordinatorTest, StageCountsRevisionsAndKeepsCopies) {
  CacheFile record = WithPhrases({"a"});
  EXPECT_EQ(coord_.Stage(kOwner, record), 1u);
  record.Entries[0].Phrase = "changed by caller";
  EXPECT_EQ(coord_.Stage(kOwner, WithPhrases({"b"})), 2u);
  EXPECT_EQ(coord_.currentRevision(kOwner), 2u);
  EXPECT_TRUE(coord_.dirty(kOwner));
  EXPECT_EQ(coord_.currentRevision(kOther), 0u);
  EXPECT_EQ(store_->saves(), 0);  // staging writes nothing

  // A stale expected revision changes nothing.
  auto stale = coord_.stageIfRevision(kOwner, WithPhrases({"stale"}), 1);
  EXPECT_EQ(stale.revision, 2u);
  EXPECT_FALSE(stale.staged);
  auto fresh = coord_.stageIfRevision(kOwner, WithPhrases({"c"}), 2);
  EXPECT_EQ(fresh.revision, 3u);
  EXPECT_TRUE(fresh.staged);

  std::vector<std::string> seen;
  EXPECT_FALSE(coord_.withLatestAtRevision(kOwner, 2, [&](CacheFile f) { seen = Phrases(f); }));
  EXPECT_TRUE(coord_.withLatestAtRevision(kOwner, 3, [&](CacheFile f) {
    seen = Phrases(f);
    f.Entries.clear();  // a copy: the coordinator keeps its record
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"c"});
  EXPECT_EQ(Phrases(coord_.loadWithRevision(kOwner).record), std::vector<std::string>{"c"});
  // An owner that holds no record yet is never handed to the callback.
  EXPECT_FALSE(coord_.withLatestAtRevision(kOther, 0, [](CacheFile) {}));
}

TEST_F(CoordinatorTest, FlushWritesOnlyDirtyOwners) {
  EXPECT_EQ(coord_.flush(kOwner).revision, 0u);
  coord_.Stage(kOwner, WithPhrases({"a"}));
  auto flushed = coord_.flush(kOwner);
  EXPECT_TRUE(flushed.err.ok());
  EXPECT_EQ(flushed.revision, 1u);
  EXPECT_FALSE(coord_.dirty(kOwner));
  EXPECT_EQ(store_->saves(), 1);
  EXPECT_EQ(store_->Get(kOwner)->Version, kCacheFileVersion);

  // Clean: the store is not called.
  EXPECT_EQ(coord_.flush(kOwner).revision, 1u);
  EXPECT_EQ(store_->saves(), 1);

  // A failed save keeps the change staged for the next flush.
  coord_.Stage(kOwner, WithPhrases({"a", "b"}));
  const base::Error disk_full = base::Error::New("disk full");
  store_->SetSaveError(disk_full);
  auto failed = coord_.flush(kOwner);
  EXPECT_TRUE(base::Is(failed.err, disk_full));
  EXPECT_EQ(failed.revision, 2u);
  EXPECT_TRUE(coord_.dirty(kOwner));
  store_->SetSaveError({});
  EXPECT_TRUE(coord_.flush(kOwner).err.ok());
  EXPECT_EQ(Phrases(*store_->Get(kOwner)), (std::vector<std::string>{"a", "b"}));
}

// The store is handed the record the coordinator holds, not a copy of it: a learned cache
// of 10,000 entries is about 12 MB, and a flush would hold it twice.
TEST(CoordinatorSaveTest, FlushAndMutateSaveTheHeldRecordItself) {
  struct AddressStore final : CacheStore {
    std::vector<const CacheFile*> saved;
    base::Result<CacheFile> Load(const CacheOwnerScope&) override { return CacheFile{}; }
    base::Error Save(const CacheOwnerScope&, const CacheFile& record) override {
      saved.push_back(&record);
      return {};
    }
  };
  auto store = std::make_shared<AddressStore>();
  CacheWriteCoordinator coord(store);
  auto staged = std::make_shared<const CacheFile>(WithPhrases({"a"}));
  coord.Stage(kOwner, staged);
  ASSERT_TRUE(coord.flush(kOwner).err.ok());
  auto mutated = coord.Mutate(kOwner, Append("b"));
  ASSERT_TRUE(mutated.err.ok());
  ASSERT_EQ(store->saved.size(), 2u);
  EXPECT_EQ(store->saved[0], staged.get());
  EXPECT_EQ(store->saved[1], mutated.held.get());
}

TEST_F(CoordinatorTest, CloseRefusesChangesButStillFlushes) {
  coord_.Stage(kOwner, WithPhrases({"pending"}));
  coord_.closeMutations();

  EXPECT_EQ(coord_.Stage(kOwner, WithPhrases({"late"})), 0u);
  auto late = coord_.stageIfRevision(kOwner, WithPhrases({"late"}), 1);
  EXPECT_EQ(late.revision, 0u);
  EXPECT_FALSE(late.staged);
  auto mutated = coord_.Mutate(kOwner, Append("late"));
  EXPECT_TRUE(base::Is(mutated.err, CachePersistenceClosed()));
  EXPECT_FALSE(mutated.record.has_value());

  EXPECT_EQ(coord_.currentRevision(kOwner), 1u);
  EXPECT_TRUE(coord_.flush(kOwner).err.ok());
  EXPECT_EQ(Phrases(*store_->Get(kOwner)), std::vector<std::string>{"pending"});
  EXPECT_TRUE(coord_.withLatestAtRevision(kOwner, 1, [](CacheFile) {}));
}

TEST_F(CoordinatorTest, LoadReadsTheStoreOnceAndKeepsTheRevision) {
  store_->Put(kOwner, WithPhrases({"on disk"}));
  auto first = coord_.loadWithRevision(kOwner);
  ASSERT_TRUE(first.err.ok());
  EXPECT_EQ(first.revision, 0u);
  EXPECT_EQ(Phrases(first.record), std::vector<std::string>{"on disk"});
  coord_.loadWithRevision(kOwner);
  EXPECT_EQ(store_->loads(), 1);
  EXPECT_FALSE(coord_.dirty(kOwner));

  // A staged record wins over the file.
  coord_.Stage(kOwner, WithPhrases({"staged"}));
  EXPECT_EQ(Phrases(coord_.loadWithRevision(kOwner).record), std::vector<std::string>{"staged"});
}

TEST_F(CoordinatorTest, FailedLoadHoldsNothing) {
  const base::Error unreadable = base::Error::New("read cache file: denied");
  store_->SetLoadError(unreadable);
  auto loaded = coord_.loadWithRevision(kOwner);
  EXPECT_TRUE(base::Is(loaded.err, unreadable));
  EXPECT_EQ(loaded.revision, 0u);
  EXPECT_FALSE(coord_.withLatestAtRevision(kOwner, 0, [](CacheFile) {}));

  auto mutated = coord_.Mutate(kOwner, Append("x"));
  EXPECT_TRUE(base::Is(mutated.err, unreadable));
  EXPECT_EQ(coord_.currentRevision(kOwner), 0u);

  store_->SetLoadError({});
  EXPECT_TRUE(coord_.loadWithRevision(kOwner).err.ok());  // tries the store again
  EXPECT_EQ(store_->loads(), 3);
}

TEST_F(CoordinatorTest, MutateAppliesToTheLatestAndSavesAtOnce) {
  store_->Put(kOwner, WithPhrases({"on disk"}));
  auto first = coord_.Mutate(kOwner, Append("one"));
  ASSERT_TRUE(first.err.ok());
  EXPECT_EQ(Phrases(*first.record), (std::vector<std::string>{"on disk", "one"}));
  EXPECT_EQ(coord_.currentRevision(kOwner), 1u);
  EXPECT_FALSE(coord_.dirty(kOwner));
  EXPECT_EQ(Phrases(*store_->Get(kOwner)), (std::vector<std::string>{"on disk", "one"}));

  // Applies to the staged version, not to the file.
  coord_.Stage(kOwner, WithPhrases({"staged"}));
  EXPECT_EQ(Phrases(*coord_.Mutate(kOwner, Append("two")).record),
            (std::vector<std::string>{"staged", "two"}));
  EXPECT_EQ(store_->loads(), 1);
}

TEST_F(CoordinatorTest, FailingMutationChangesNothing) {
  coord_.Stage(kOwner, WithPhrases({"a"}));
  const base::Error refused = base::Error::New("refused");
  auto result = coord_.Mutate(kOwner, [&](CacheFile& f) {
    f.Entries.clear();
    return refused;
  });
  EXPECT_TRUE(base::Is(result.err, refused));
  EXPECT_FALSE(result.record.has_value());
  EXPECT_EQ(coord_.currentRevision(kOwner), 1u);
  EXPECT_TRUE(coord_.dirty(kOwner));
  EXPECT_EQ(Phrases(coord_.loadWithRevision(kOwner).record), std::vector<std::string>{"a"});
  EXPECT_EQ(store_->saves(), 0);

  // A record loaded for a failing mutation is not kept either.
  store_->Put(kOther, WithPhrases({"first"}));
  coord_.Mutate(kOther, [&](CacheFile&) { return refused; });
  store_->Put(kOther, WithPhrases({"second"}));
  EXPECT_EQ(Phrases(coord_.loadWithRevision(kOther).record), std::vector<std::string>{"second"});
}

TEST_F(CoordinatorTest, MutateWhoseSaveFailsStaysStaged) {
  const base::Error disk_full = base::Error::New("disk full");
  store_->SetSaveError(disk_full);
  auto result = coord_.Mutate(kOwner, Append("x"));
  EXPECT_TRUE(base::Is(result.err, disk_full));
  ASSERT_TRUE(result.record.has_value());
  EXPECT_EQ(Phrases(*result.record), std::vector<std::string>{"x"});
  EXPECT_TRUE(coord_.dirty(kOwner));
  EXPECT_EQ(coord_.currentRevision(kOwner), 1u);

  store_->SetSaveError({});
  EXPECT_TRUE(coord_.flush(kOwner).err.ok());
  EXPECT_EQ(Phrases(*store_->Get(kOwner)), std::vector<std::string>{"x"});
}

TEST_F(CoordinatorTest, RefusesInvalidScopesAndMissingMutations) {
  EXPECT_EQ(coord_.Stage(kBlank, CacheFile{}), 0u);
  EXPECT_FALSE(coord_.stageIfRevision(kBlank, CacheFile{}, 0).staged);
  EXPECT_FALSE(coord_.withLatestAtRevision(kBlank, 0, [](CacheFile) {}));
  EXPECT_TRUE(base::Is(coord_.flush(kBlank).err, CacheOwnerScopeRequired()));
  EXPECT_TRUE(base::Is(coord_.loadWithRevision(kBlank).err, CacheOwnerScopeRequired()));
  EXPECT_TRUE(base::Is(coord_.Mutate(kBlank, Append("x")).err, CacheOwnerScopeRequired()));
  EXPECT_TRUE(base::Is(coord_.LoadDurableStarterSummary(kBlank, "").error(),
                       CacheOwnerScopeRequired()));
  EXPECT_EQ(coord_.flush(kBlank).err.Message(), "valid cache owner scope required");
  EXPECT_FALSE(coord_.dirty(kBlank));
  EXPECT_EQ(coord_.currentRevision(kBlank), 0u);
  EXPECT_EQ(coord_.Mutate(kOwner, nullptr).err.Message(), "cache mutation required");
  EXPECT_EQ(store_->loads() + store_->saves(), 0);
}

// A load prepares the file it read without the coordinator holding a second record, and says
// whether the preparation changed it: unchanged stays clean, changed is dirty.
TEST_F(CoordinatorTest, APreparedLoadIsStagedByWhatItChanged) {
  store_->Put(kOwner, WithPhrases({"on disk"}));
  CacheWriteCoordinator::PreparationLoad read = coord_.loadForPreparation(kOwner);
  ASSERT_TRUE(read.err.ok());
  ASSERT_TRUE(read.read.has_value());
  EXPECT_FALSE(read.held);
  EXPECT_EQ(Phrases(*read.read), std::vector<std::string>{"on disk"});

  auto unchanged = std::make_shared<const CacheFile>(std::move(*read.read));
  auto staged = coord_.stagePreparedIfRevision(kOwner, read, unchanged, false);
  EXPECT_TRUE(staged.staged);
  EXPECT_FALSE(staged.replaced);
  EXPECT_EQ(staged.held, unchanged) << "the only record is held, not copied";
  EXPECT_FALSE(coord_.dirty(kOwner));

  // Held now: the next load shares it, reading nothing.
  CacheWriteCoordinator::PreparationLoad again = coord_.loadForPreparation(kOwner);
  EXPECT_EQ(again.held, unchanged);
  EXPECT_FALSE(again.read.has_value());
  EXPECT_EQ(store_->loads(), 1);
  // Unchanged, the record held is kept at its revision (nothing was staged); changed, the
  // prepared one is staged dirty.
  staged = coord_.stagePreparedIfRevision(kOwner, again, std::make_shared<const CacheFile>(*unchanged), false);
  EXPECT_TRUE(staged.staged);
  EXPECT_EQ(staged.held, unchanged);
  EXPECT_EQ(staged.revision, again.revision);
  again = coord_.loadForPreparation(kOwner);
  staged = coord_.stagePreparedIfRevision(kOwner, again, std::make_shared<const CacheFile>(WithPhrases({"prepared"})),
                                          true);
  EXPECT_TRUE(staged.replaced);
  EXPECT_TRUE(coord_.dirty(kOwner));
  EXPECT_EQ(Phrases(*coord_.loadSharedWithRevision(kOwner).record), std::vector<std::string>{"prepared"});
  // Prepared at a revision that moved on: nothing is staged.
  auto late = coord_.stagePreparedIfRevision(kOwner, again, std::make_shared<const CacheFile>(), true);
  EXPECT_FALSE(late.staged);
  EXPECT_EQ(late.revision, 2u);
}

// While a read file is prepared the coordinator holds nothing, so another reader reads the store
// itself; a file that changed on disk meanwhile is then not taken for the unchanged preparation.
TEST_F(CoordinatorTest, APreparedLoadIsComparedWithARecordReadMeanwhile) {
  store_->Put(kOwner, WithPhrases({"first"}));
  CacheWriteCoordinator::PreparationLoad read = coord_.loadForPreparation(kOwner);
  store_->Put(kOwner, WithPhrases({"rewritten"}));
  ASSERT_EQ(Phrases(coord_.loadWithRevision(kOwner).record), std::vector<std::string>{"rewritten"});
  auto staged = coord_.stagePreparedIfRevision(kOwner, read, std::make_shared<const CacheFile>(*read.read), false);
  EXPECT_TRUE(staged.staged);
  EXPECT_TRUE(staged.replaced);
  EXPECT_TRUE(coord_.dirty(kOwner));

  // Read meanwhile and equal: the record held is kept, clean.
  store_->Put(kOther, WithPhrases({"same"}));
  CacheWriteCoordinator::PreparationLoad second = coord_.loadForPreparation(kOther);
  std::shared_ptr<const CacheFile> meanwhile = coord_.loadSharedWithRevision(kOther).record;
  staged = coord_.stagePreparedIfRevision(kOther, second, std::make_shared<const CacheFile>(*second.read), false);
  EXPECT_FALSE(staged.replaced);
  EXPECT_EQ(staged.held, meanwhile);
  EXPECT_FALSE(coord_.dirty(kOther));
}

TEST(CoordinatorWithoutStoreTest, KeepsEverythingInMemory) {
  CacheWriteCoordinator coord(nullptr);
  EXPECT_TRUE(coord.loadWithRevision(kOwner).record.Entries.empty());
  coord.Stage(kOwner, WithPhrases({"a"}));
  EXPECT_TRUE(coord.flush(kOwner).err.ok());
  EXPECT_FALSE(coord.dirty(kOwner));
  auto mutated = coord.Mutate(kOther, Append("b"));
  EXPECT_TRUE(mutated.err.ok());
  EXPECT_TRUE(coord.dirty(kOther));  // nothing to save it to
}

CacheEntry Starter(const char* set, const char* expires) {
  CacheEntry e;
  e.Source = "starter_generated";
  e.BindingSetID = set;
  if (expires) e.ExpiresAt = *base::ParseRFC3339(expires);
  return e;
}

TEST(StarterSummaryTest, CountsTheBindingSetAndFindsTheEarliestExpiry) {
  CacheFile f;
  f.Entries = {Starter("A", "2024-03-01T12:00:00Z"), Starter("B", "2024-03-01T09:00:00Z"),
               Starter(" ", nullptr), CacheEntry{}};
  f.Entries.back().Source = "learned";
  f.Entries.back().ExpiresAt = *base::ParseRFC3339("2024-01-01T00:00:00Z");

  auto a = SummarizeStarterCache(&f, " A ");
  EXPECT_EQ(a.Count, 2);
  EXPECT_EQ(a.ExpiresAt, *base::ParseRFC3339("2024-03-01T12:00:00Z"));
  auto b = SummarizeStarterCache(&f, "B");
  EXPECT_EQ(b.Count, 2);
  EXPECT_EQ(b.ExpiresAt, *base::ParseRFC3339("2024-03-01T09:00:00Z"));
  auto none = SummarizeStarterCache(&f, "C");
  EXPECT_EQ(none.Count, 1);
  EXPECT_TRUE(none.ExpiresAt.IsZero());
  EXPECT_EQ(SummarizeStarterCache(nullptr, "A").Count, 0);
}

TEST_F(CoordinatorTest, DurableStarterSummaryWaitsForTheDisk) {
  CacheFile f;
  f.Entries = {Starter("", "2024-03-01T12:00:00Z")};
  store_->Put(kOwner, f);
  auto on_disk = coord_.LoadDurableStarterSummary(kOwner, "");
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->Count, 1);

  f.Entries.push_back(Starter("", nullptr));
  coord_.Stage(kOwner, f);
  auto pending = coord_.LoadDurableStarterSummary(kOwner, "");
  ASSERT_FALSE(pending.has_value());
  EXPECT_TRUE(base::Is(pending.error(), CachePersistencePending()));
  EXPECT_EQ(pending.error().Message(), "cache persistence is pending");

  ASSERT_TRUE(coord_.flush(kOwner).err.ok());
  EXPECT_EQ(coord_.LoadDurableStarterSummary(kOwner, "")->Count, 2);
}

// A one-shot flag that threads can wait on, with a generous bound so that a fault shows up as
// a failure instead of a hung test.
class Flag {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST(CoordinatorConcurrencyTest, DifferentOwnersProceedInParallel) {
  auto store = std::make_shared<FakeCacheStore>();
  Flag other_saved;
  std::atomic<bool> waited_ok{false};
  // The first owner's save cannot finish until the other owner's save happened: with
  // owners serialised against each other this would never come.
  store->onSave = [&](const CacheOwnerScope& scope) {
    if (scope == kOwner) {
      waited_ok = other_saved.Wait();
    } else {
      other_saved.Set();
    }
  };
  CacheWriteCoordinator coord(store);
  std::thread slow([&] { EXPECT_TRUE(coord.Mutate(kOwner, Append("slow")).err.ok()); });
  std::thread fast([&] { EXPECT_TRUE(coord.Mutate(kOther, Append("fast")).err.ok()); });
  slow.join();
  fast.join();
  EXPECT_TRUE(waited_ok);
  EXPECT_EQ(store->saves(), 2);
}

TEST(CoordinatorConcurrencyTest, OneOwnerIsSerialisedInOrder) {
  auto store = std::make_shared<FakeCacheStore>();
  std::atomic<int> in_store{0};
  std::atomic<int> max_in_store{0};
  auto enter = [&](const CacheOwnerScope&) {
    int now = ++in_store;
    int seen = max_in_store.load();
    while (now > seen && !max_in_store.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    --in_store;
  };
  store->onSave = enter;
  store->onLoad = enter;
  CacheWriteCoordinator coord(store);

  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string phrase = std::to_string(t) + ":" + std::to_string(i);
        switch (i % 3) {
          case 0:
            EXPECT_TRUE(coord.Mutate(kOwner, Append(phrase)).err.ok());
            break;
          case 1: {
            // Read-modify-write through a revision: retry when another change came in between.
            for (;;) {
              auto loaded = coord.loadWithRevision(kOwner);
              ASSERT_TRUE(loaded.err.ok());
              loaded.record.Entries.emplace_back().Phrase = phrase;
              if (coord.stageIfRevision(kOwner, loaded.record, loaded.revision).staged) break;
            }
            break;
          }
          default:
            EXPECT_TRUE(coord.flush(kOwner).err.ok());
            EXPECT_TRUE(coord.Mutate(kOwner, Append(phrase)).err.ok());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(coord.flush(kOwner).err.ok());

  EXPECT_EQ(max_in_store.load(), 1);
  const CacheFile final_record = coord.loadWithRevision(kOwner).record;
  ASSERT_EQ(final_record.Entries.size(), size_t(kThreads * kEach));
  EXPECT_EQ(coord.currentRevision(kOwner), uint64_t(kThreads * kEach));
  // No change was lost and each thread's changes landed in its own order.
  std::map<std::string, int> next;
  for (const CacheEntry& e : final_record.Entries) {
    const std::string phrase = e.Phrase.str();
    const auto colon = phrase.find(':');
    const std::string t = phrase.substr(0, colon);
    EXPECT_EQ(std::stoi(phrase.substr(colon + 1)), next[t]++) << phrase;
  }
  // Every save wrote a record at least as new as the one before it.
  const std::vector<size_t> saved = store->savedEntryCounts();
  for (size_t i = 1; i < saved.size(); ++i) EXPECT_LE(saved[i - 1], saved[i]) << i;
  EXPECT_EQ(Phrases(*store->Get(kOwner)), Phrases(final_record));
}

// A save of a large file takes a second: what the owner holds is read meanwhile without waiting
// for it (an activation switching to the owner), while every change still waits its turn.
TEST(CoordinatorConcurrencyTest, ReadsOfTheHeldRecordDoNotWaitForASaveButChangesDo) {
  auto store = std::make_shared<FakeCacheStore>();
  Flag saving, release;
  store->onSave = [&](const CacheOwnerScope&) {
    saving.Set();
    release.Wait();
  };
  CacheWriteCoordinator coord(store);
  const uint64_t staged = coord.Stage(kOwner, WithPhrases({"raise shields"}));
  std::thread flusher([&] { EXPECT_TRUE(coord.flush(kOwner).err.ok()); });
  ASSERT_TRUE(saving.Wait());

  std::atomic<bool> changed{false};
  std::thread changer([&] {
    coord.Stage(kOwner, WithPhrases({"raise shields", "lower gear"}));
    changed = true;
  });
  Flag read;
  std::thread reader([&] {
    const auto prepared = coord.loadForPreparation(kOwner);
    EXPECT_TRUE(prepared.err.ok());
    ASSERT_TRUE(prepared.held);
    EXPECT_EQ(Phrases(*prepared.held), std::vector<std::string>{"raise shields"});
    EXPECT_EQ(prepared.revision, staged);
    EXPECT_EQ(coord.loadSharedWithRevision(kOwner).revision, staged);
    EXPECT_EQ(Phrases(coord.loadWithRevision(kOwner).record), std::vector<std::string>{"raise shields"});
    EXPECT_EQ(coord.currentRevision(kOwner), staged);
    bool called = false;
    EXPECT_TRUE(coord.whileAtRevision(kOwner, staged, [&] { called = true; }));
    EXPECT_TRUE(called);
    read.Set();
  });
  EXPECT_TRUE(read.Wait()) << "a read of the held record waited for the save";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(changed) << "a change went past the save under way";
  release.Set();
  for (std::thread* t : {&flusher, &changer, &reader}) t->join();
  EXPECT_TRUE(changed);
  EXPECT_EQ(coord.currentRevision(kOwner), staged + 1);
  EXPECT_TRUE(coord.dirty(kOwner)) << "the change after the save is still to be written";
}

}  // namespace
}  // namespace ombrel::resolver
