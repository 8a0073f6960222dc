// The learned-command store, the policy-snapshot store and the corrections store on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include <mutex>
#include <thread>
#include <vector>

#include "base/errors/log.h"
#include "base/crypto/random.h"
#include "engine/resolver/corrections/correction_store.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/resolver/sealed/sealed_bytes.h"
#include "private_files_test_support.h"

namespace ombrel::resolver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const CacheOwnerScope kAlice{"acct-1", "profile-a"};

// Collects the process log while it lives.
class LogCapture {
 public:
  LogCapture() {
    old_ = base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { base::SetLogSink(old_); }
  std::string All() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  // All but the timing of a large file's first steps.
  std::string AllButTiming() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) {
      if (l.find("resolver: learned cache file: ") == std::string::npos &&
          l.find("resolver: learned cache read ahead: ") == std::string::npos) {
        out += l + "\n";
      }
    }
    return out;
  }

 private:
  base::LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class CacheStoreTest : public PrivateFilesTest {
 protected:
  void SetUp() override {
    files_ = Files();
    store_ = std::make_unique<EncryptedFileCacheStore>(files_);
  }
  fs::path Path() { return files_->filePath(kAlice, kLearnedCachePurpose, ".omc").value(); }
  void SealPlaintext(const std::string& json) {
    std::string key = files_->encryptionKey(kAlice, kLearnedCachePurpose).value();
    ASSERT_FALSE(atomicWritePrivateFile(Path(), encryptGCM(key, json).value()));
  }
  std::string OpenFile() {
    std::string key = files_->encryptionKey(kAlice, kLearnedCachePurpose).value();
    return decryptGCM(key, ombrel::testing::ReadFile(Path())).value();
  }

  std::shared_ptr<scopedCacheFiles> files_;
  std::unique_ptr<EncryptedFileCacheStore> store_;
};

TEST_F(CacheStoreTest, RoundTripAndAMissingFile) {
  CacheFile empty = store_->Load(kAlice).value();
  EXPECT_TRUE(empty.Entries.empty());
  EXPECT_FALSE(fs::exists(Path())) << "a load writes no cache file";

  CacheFile file;
  CacheEntry e;
  e.Phrase = "lower the gear";
  e.Action = "gear_down";
  file.Entries.push_back(e);
  ASSERT_FALSE(store_->Save(kAlice, file));
  EXPECT_EQ(file.Version, 0) << "the record saved is not changed";
  EXPECT_THAT(OpenFile(), HasSubstr("\"version\":2"));
  const std::string first = ombrel::testing::ReadFile(Path());
  ASSERT_FALSE(store_->Save(kAlice, file));
  EXPECT_NE(ombrel::testing::ReadFile(Path()), first) << "a fresh nonce every write";
  CacheFile back = store_->Load(kAlice).value();
  ASSERT_EQ(back.Entries.size(), 1u);
  EXPECT_EQ(back.Entries[0].Action, "gear_down");
  EXPECT_TRUE(store_->Load({"acct-1", "profile-b"}).value().Entries.empty());
}

// A record encoded and sealed a piece at a time into a file, as a save writes it: the file's bytes.
std::string SealedInPieces(const CacheFile& record, const std::string& key, size_t piece) {
  const int fd = ::memfd_create("sealed", 0);
  EXPECT_GE(fd, 0);
  base::SeededRandomSource random(7);
  sealedStream out = sealedStream::Start(key, fd, random).value();
  EXPECT_FALSE(EncodeCacheFileInPieces(record, kCacheFileVersion, piece,
                                       [&](std::string& bytes) { return out.Write(bytes); }));
  EXPECT_FALSE(out.Finish());
  std::string bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return bytes;
}

// Records of every shape: what the store writes is, byte for byte, the record given the
// current version, encoded and sealed through copies, in pieces of whatever size; the record
// itself is left as it was, and reads back with the current version.
TEST_F(CacheStoreTest, AWriteIsTheRecordAtTheCurrentVersionSealed) {
  CacheEntry full;
  full.EntryID = "e-1";
  full.Phrase = "Ölventil \"öffnen\" <now> & \u2028 \x01";
  full.Action = "valve_open";
  full.ActionType = "single_action";
  full.Source = "learned";
  full.EntryKind = "primary";
  full.AliasGroup = "ölventil öffnen";
  full.Confidence = 0.875;
  full.DurationMs = 1500;
  full.Keywords = {"ölventil", "öffnen"};
  full.MaxGap = 2;
  full.StrictOrder = true;
  full.HitCount = 4;
  full.CreatedAt = base::Time::FromUnix(1'700'000'000, 123'456'789);
  full.ExpiresAt = base::Time::FromUnix(1'800'000'000);
  full.Stale = true;
  CacheFile rich;
  rich.Version = 1;
  rich.ContextHash = "ctx";
  rich.SemanticScopeVersion = 1;
  rich.SemanticGameID = "game";
  rich.NeedsRebuild = true;
  rich.Entries = {full, CacheEntry{}};
  rich.StarterGeneration.emplace();
  rich.StarterGeneration->ProfileID = "profile-a";
  rich.StarterGeneration->Rejected = {{"duplicate", 3}};
  CacheFile newer = rich;
  newer.Version = 9;
  newer.StarterGeneration.reset();
  CacheFile large;  // past a megabyte, and past any buffer sized for a small file
  large.Version = kCacheFileVersion;
  for (int i = 0; i < 6000; ++i) {
    CacheEntry& e = large.Entries.emplace_back(full);
    e.Phrase = "engage thruster " + std::to_string(i);
    e.TTSText = std::string(160, 'x');
  }
  const std::vector<std::pair<const char*, CacheFile>> records = {
      {"empty", CacheFile{}}, {"every field", rich}, {"newer version", newer}, {"large", large}};
  const std::string key = files_->encryptionKey(kAlice, kLearnedCachePurpose).value();
  for (const auto& [name, record] : records) {
    CacheFile versioned = record;
    versioned.Version = kCacheFileVersion;
    const std::string json = EncodeCacheFile(versioned).value();
    base::SeededRandomSource old_random(7);
    const std::string expected = encryptGCM(key, json, old_random).value();
    for (size_t piece : {size_t{1}, size_t{4096}, json.size() * 4}) {
      std::string sealed = SealedInPieces(record, key, piece);
      EXPECT_EQ(sealed, expected) << name << ", in pieces of " << piece;
      EXPECT_EQ(openInPlace(key, sealed).value(), json) << name;
    }

    const CacheFile before = record;
    ASSERT_FALSE(store_->Save(kAlice, record)) << name;
    EXPECT_EQ(record, before) << name;
    EXPECT_EQ(OpenFile(), json) << name;
    EXPECT_EQ(store_->Load(kAlice).value(), versioned) << name;
  }
}

// A save that fails after megabytes of the file were written (an entry's time past the year
// 9999 near the end) leaves the file before it as it was, and no part-written file beside it.
TEST_F(CacheStoreTest, ASaveThatFailsPartWayLeavesTheOldFile) {
  CacheFile old;
  old.Entries.emplace_back().Phrase = "lower the gear";
  ASSERT_FALSE(store_->Save(kAlice, old));
  const std::string before = ombrel::testing::ReadFile(Path());
  CacheFile large;
  for (int i = 0; i < 6000; ++i) {
    CacheEntry& e = large.Entries.emplace_back();
    e.Phrase = "engage thruster " + std::to_string(i);
    e.TTSText = std::string(400, 'x');
  }
  large.Entries.back().CreatedAt = base::Time::FromUnix(300'000'000'000);  // past 9999
  const base::Error err = store_->Save(kAlice, large);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("year outside of range"));
  EXPECT_EQ(ombrel::testing::ReadFile(Path()), before);
  for (const auto& f : fs::directory_iterator(Path().parent_path())) {
    EXPECT_EQ(f.path(), Path()) << "left behind: " << f.path();
  }
  EXPECT_EQ(store_->Load(kAlice).value().Entries.size(), 1u);
}

TEST_F(CacheStoreTest, AVersionOneFileIsUpgradedAndWrittenBack) {
  SealPlaintext(R"({"version":1,"context_hash":"h","extra":7,"entries":[
      {"phrase":"a","action":"x","source":"supported_seed"},
      {"phrase":"b","action":"y","source":" AI_Prewarm "},
      {"phrase":"c","action":"z","source":"learned"}]})");
  LogCapture log;
  CacheFile file = store_->Load(kAlice).value();
  EXPECT_EQ(file.Version, 2);
  ASSERT_EQ(file.Entries.size(), 1u);
  EXPECT_EQ(file.Entries[0].Phrase, "c");
  EXPECT_EQ(file.ContextHash, "h");
  EXPECT_THAT(log.All(), HasSubstr("resolver: migrated private cache: removed_generated_entries=2"));
  EXPECT_THAT(OpenFile(), HasSubstr("\"version\":2"));

  LogCapture quiet;
  ASSERT_TRUE(store_->Load(kAlice));
  EXPECT_EQ(quiet.All(), "") << "a current file is neither upgraded nor rewritten";
}

TEST_F(CacheStoreTest, UnreadableFilesAreDiscardedNotTrusted) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* log;
  };
  std::vector<Case> cases = {
      {"tampered byte",
       [&] {
         CacheFile f;
         ASSERT_FALSE(store_->Save(kAlice, f));
         std::string bytes = ombrel::testing::ReadFile(Path());
         bytes[bytes.size() / 2] ^= 0x01;
         ombrel::testing::WriteFile(Path(), bytes);
       },
       "resolver: cache decrypt failed, discarding private cache: "},
      {"11 bytes", [&] { ombrel::testing::WriteFile(Path(), std::string(11, 'x')); },
       "ciphertext too short"},
      // Past 8 MiB, read and opened in parts side by side.
      {"tampered byte of a large file",
       [&] {
         SealPlaintext(R"({"version":2,"entries":[]})" + std::string(size_t{9} << 20, ' '));
         std::string bytes = ombrel::testing::ReadFile(Path());
         bytes[bytes.size() * 3 / 4] ^= 0x01;
         ombrel::testing::WriteFile(Path(), bytes);
       },
       "resolver: cache decrypt failed, discarding private cache: cipher: message authentication failed"},
      {"large file cut short",
       [&] {
         SealPlaintext(R"({"version":2,"entries":[]})" + std::string(size_t{9} << 20, ' '));
         fs::resize_file(Path(), fs::file_size(Path()) - 1);
       },
       "resolver: cache decrypt failed, discarding private cache: cipher: message authentication failed"},
      {"newer version", [&] { SealPlaintext(R"({"version":3,"entries":[]})"); },
       "resolver: cache migration failed, discarding private cache: "},
      {"not a cache record", [&] { SealPlaintext(R"({"version":2,"entries":"x"})"); },
       "resolver: cache unmarshal failed, discarding private cache: "},
  };
  for (const Case& c : cases) {
    c.make();
    ASSERT_TRUE(fs::exists(Path())) << c.name;
    LogCapture log;
    auto file = store_->Load(kAlice);
    ASSERT_TRUE(file) << c.name;
    EXPECT_TRUE(file->Entries.empty()) << c.name;
    EXPECT_FALSE(fs::exists(Path())) << c.name;
    EXPECT_THAT(log.All(), HasSubstr(c.log)) << c.name;
  }
}

// Files past a megabyte have their version read from an outline and their entries decoded
// side by side; what a load gives, writes back and logs must not depend on it.
TEST_F(CacheStoreTest, ALargeFileReadsAsASmallOneDoes) {
  auto large = [](std::string head, std::string last_entry, std::string tail = "") {
    std::string json = "{" + head + "\"entries\":[";
    for (int i = 0; i < 6000; ++i) {
      json += "{\"phrase\":\"engage thruster " + std::to_string(i) +
              "\",\"action\":\"a\",\"source\":\"learned\",\"tts_text\":\"" + std::string(1500, 'x') + "\"},";
    }
    return json + last_entry + "]" + tail + "}";
  };
  const std::string good = R"({"phrase":"last","action":"z","source":"learned"})";
  struct Case {
    const char* name;
    std::string plaintext;
    size_t entries;    // loaded
    const char* log;   // "" when nothing is logged
    bool kept;         // the file is still there
  };
  const std::vector<Case> cases = {
      {"current", large(R"("version":2,"context_hash":"h",)", good), 6001, "", true},
      {"version last", large(R"("context_hash":"h",)", good, R"(,"version":2)"), 6001, "", true},
      {"version one", large(R"("version":1,)", R"({"phrase":"b","action":"y","source":"ai_prewarm"})"), 6000,
       "resolver: migrated private cache: removed_generated_entries=1", true},
      {"newer", large(R"("version":3,)", good), 0, "resolver: cache migration failed, discarding private cache: ", false},
      {"version as text", large(R"("version":"2",)", good), 0,
       "resolver: cache migration failed, discarding private cache: ", false},
      {"damaged entry", large(R"("version":2,)", R"({"phrase":"last",})"), 0,
       "resolver: cache migration failed, discarding private cache: ", false},
      {"entry of the wrong type", large(R"("version":2,)", R"({"phrase":7})"), 0,
       "resolver: cache unmarshal failed, discarding private cache: ", false},
      {"entries twice", large(R"("version":2,"entries":[],)", good), 6001, "", true},
  };
  // Read ahead or not, the load is the same; reading ahead alone changes no file.
  for (const Case& c : cases) {
    for (const bool ahead : {false, true}) {
      const std::string name = std::string(c.name) + (ahead ? " (read ahead)" : "");
      // Decoded in parts and read in parts (past 1 and 8 MiB).
      ASSERT_GT(c.plaintext.size(), size_t{9} << 20) << name;
      SealPlaintext(c.plaintext);
      LogCapture log;
      if (ahead) {
        EncryptedFileCacheStore forgotten(files_);
        forgotten.Prefetch(kAlice);
        forgotten.ForgetPrefetch();
        EXPECT_TRUE(fs::exists(Path())) << name;
      }
      EncryptedFileCacheStore store(files_);
      if (ahead) store.Prefetch(kAlice);
      auto file = store.Load(kAlice);
      ASSERT_TRUE(file) << name;
      EXPECT_EQ(file->Entries.size(), c.entries) << name;
      if (c.entries == 6001) {
        EXPECT_EQ(*file, DecodeCacheFileWhole(c.plaintext).value()) << name;
        EXPECT_EQ(file->Entries.back().Phrase, "last") << name;
      }
      EXPECT_EQ(fs::exists(Path()), c.kept) << name;
      if (*c.log) {
        EXPECT_THAT(log.All(), HasSubstr(c.log)) << name;
      } else {
        EXPECT_EQ(log.AllButTiming(), "") << name;
      }
    }
  }
}

// What was read ahead serves only the next load of its owner, and only while nothing was
// written since.
TEST_F(CacheStoreTest, WhatWasReadAheadIsNotKeptPastAWriteNorGivenToAnotherOwner) {
  auto cache = [](const std::string& phrase) {
    CacheFile f;
    for (int i = 0; i < 6000; ++i) {
      CacheEntry& e = f.Entries.emplace_back();
      e.Phrase = phrase + " " + std::to_string(i);
      e.TTSText = std::string(200, 'x');
    }
    return f;
  };
  const CacheOwnerScope bob{"acct-2", "profile-b"};
  ASSERT_FALSE(store_->Save(kAlice, cache("old")));
  ASSERT_FALSE(store_->Save(bob, cache("bob")));
  ASSERT_GT(fs::file_size(Path()), size_t{1} << 20);

  store_->Prefetch(kAlice);
  ASSERT_FALSE(store_->Save(kAlice, cache("new")));
  EXPECT_EQ(store_->Load(kAlice).value().Entries.front().Phrase, "new 0");

  store_->Prefetch(kAlice);
  EXPECT_EQ(store_->Load(bob).value().Entries.front().Phrase, "bob 0");
  ASSERT_FALSE(store_->Save(kAlice, cache("newer")));
  EXPECT_EQ(store_->Load(kAlice).value().Entries.front().Phrase, "newer 0");

  store_->Prefetch(kAlice);
  EXPECT_EQ(store_->Load(kAlice).value().Entries, cache("newer").Entries);

  // Another process replaces the file after it was read ahead: Load reads the file it wrote.
  store_->Prefetch(kAlice);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the read ahead done first
  EncryptedFileCacheStore other(Files());
  ASSERT_FALSE(other.Save(kAlice, cache("theirs")));
  EXPECT_EQ(store_->Load(kAlice).value().Entries.front().Phrase, "theirs 0");
}

TEST_F(CacheStoreTest, AFileFromAnotherMachineDoesNotOpen) {
  CacheFile f;
  f.Entries.resize(1);
  f.Entries[0].Phrase = "p";
  ASSERT_FALSE(store_->Save(kAlice, f));
  EncryptedFileCacheStore elsewhere(Files("machine-2"));
  EXPECT_TRUE(elsewhere.Load(kAlice).value().Entries.empty());
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(CacheStoreTest, BlankOwnerIsRefusedAndLegacyFilesGo) {
  CacheFile f;
  EXPECT_TRUE(base::Is(store_->Save({"acct", " "}, f), CacheOwnerScopeRequired()));
  EXPECT_FALSE(store_->Load({"", "p"}));
  ombrel::testing::WriteFile(Root() / "profile-a.omc", "legacy");
  ASSERT_TRUE(store_->Load(kAlice));
  EXPECT_FALSE(fs::exists(Root() / "profile-a.omc"));
}

std::string PolicyID(char c) { return "lp1_" + std::string(64, c); }

gateway::ResolvePolicySnapshot Snapshot(std::string input_policy) {
  gateway::ResolvePolicySnapshot s;
  s.Version = 1;
  s.SpeechLocale = "en-US";
  s.ResponseLocale = "en-US";
  s.InputContextID = "si1_" + std::string(64, '0');
  s.InputPolicyID = std::move(input_policy);
  s.OutputPolicyID = PolicyID('b');
  s.ProducerPolicyIDs = {PolicyID('c')};
  s.OutputProducerPolicyIDs = {PolicyID('c')};
  s.RefreshAfterMs = 60000;
  return s;
}

TEST_F(PrivateFilesTest, PolicySnapshotsKeepOneEntryPerKey) {
  auto files = Files();
  PolicySnapshotStore store(files);
  const std::string key = PolicySnapshotKey(" game ", "en-US", "en-US ", "ctx");
  EXPECT_EQ(PolicySnapshotKey("", " a ", "b", " c"), std::string("\0a\0b\0c", 6));
  EXPECT_FALSE(store.Load(kAlice, key).value()) << "no file";

  gateway::ResolvePolicySnapshot snap = Snapshot(PolicyID('a'));
  ASSERT_TRUE(gateway::ValidResolvePolicySnapshot(snap));
  base::Time fetched = base::ParseRFC3339("2026-03-04T05:06:07.5+02:00").value();
  ASSERT_FALSE(store.Save(kAlice, key, snap, fetched));
  ASSERT_FALSE(store.Save(kAlice, "other", Snapshot(PolicyID('e')), fetched));
  auto back = store.Load(kAlice, key).value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Snapshot.InputPolicyID, PolicyID('a'));
  EXPECT_EQ(base::FormatRFC3339Nano(back->FetchedAt), "2026-03-04T03:06:07.5Z");
  EXPECT_EQ(store.Load(kAlice, "other").value()->Snapshot.InputPolicyID, PolicyID('e'));
  EXPECT_FALSE(store.Load(kAlice, "never").value());
  fs::path path = files->filePath(kAlice, kPolicySnapshotPurpose, ".omp").value();
  EXPECT_EQ(ModeOf(path), 0600u);

  const char* refusal = "valid policy snapshot owner, key, snapshot, and fetch time required";
  EXPECT_EQ(store.Save(kAlice, key, snap, base::Time()).Message(), refusal);
  gateway::ResolvePolicySnapshot no_refresh = snap;
  no_refresh.RefreshAfterMs = 0;
  EXPECT_EQ(store.Save(kAlice, key, no_refresh, fetched).Message(), refusal);
  EXPECT_EQ(store.Load(kAlice, " ").error().Message(), "valid policy snapshot owner and key required");

  // A file that no longer opens fails loads until a save replaces it.
  std::string bytes = ombrel::testing::ReadFile(path);
  bytes[20] ^= 1;
  ombrel::testing::WriteFile(path, bytes);
  EXPECT_THAT(store.Load(kAlice, key).error().Message(), HasSubstr("decrypt policy snapshot cache: "));
  ASSERT_FALSE(store.Save(kAlice, key, snap, fetched));
  EXPECT_TRUE(store.Load(kAlice, key).value());
  EXPECT_FALSE(store.Load(kAlice, "other").value());
}

TEST_F(PrivateFilesTest, ConcurrentPolicySnapshotSavesLoseNothing) {
  PolicySnapshotStore store(Files());
  base::Time fetched = base::ParseRFC3339("2026-03-04T05:06:07Z").value();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_FALSE(store.Save(kAlice, "k" + std::to_string(i), Snapshot(PolicyID('a')), fetched));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(store.Load(kAlice, "k" + std::to_string(i)).value()) << i;
}

class CorrectionStoreTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir tmp_;
  FileCorrectionStore store_{tmp_.path() / "ombrel"};
  fs::path File(const std::string& id) { return tmp_.path() / "ombrel" / ("corrections_" + id + ".json"); }
};

TEST_F(CorrectionStoreTest, ABareArrayIsUpgradedWithABackup) {
  fs::create_directories(tmp_.path() / "ombrel");
  const std::string old = R"([{"phrase":"gear","wrong_action":"a","correct_action":"b"},
                              {"phrase":"map","wrong_action":"c","correct_action":"d","synced":true}])";
  ombrel::testing::WriteFile(File("p1"), old);
  auto entries = store_.Load("p1").value();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].CorrectAction, "d");
  EXPECT_TRUE((*entries)[1].Synced);
  EXPECT_EQ(ombrel::testing::ReadFile(File("p1").string() + ".v0.bak"), old);
  EXPECT_THAT(ombrel::testing::ReadFile(File("p1")), ::testing::StartsWith(R"({"items":[)"));
  EXPECT_THAT(ombrel::testing::ReadFile(File("p1")), HasSubstr(R"("version":1)"));
  EXPECT_EQ(store_.Load("p1").value()->size(), 2u);
}

// A list of corrections larger than a start reads is refused whole at the save, naming the
// limit, and the file keeps the list saved before it.
TEST_F(CorrectionStoreTest, AListTheNextStartCouldNotReadIsRefused) {
  CorrectionEntry c;
  c.Phrase = "gear";
  c.CorrectAction = std::string(1'000'000, 'a');
  std::vector<CorrectionEntry> list(15, c);
  ASSERT_FALSE(store_.Save("p1", list));
  const std::string saved = ombrel::testing::ReadFile(File("p1"));
  list.resize(17, c);
  const base::Error refused = store_.Save("p1", list);
  ASSERT_TRUE(refused) << "a 17 MB list was saved";
  EXPECT_THAT(refused.Message(), HasSubstr("file too large"));
  EXPECT_THAT(refused.Message(), HasSubstr(std::to_string(16u << 20)));
  EXPECT_EQ(ombrel::testing::ReadFile(File("p1")), saved);
  EXPECT_EQ(store_.Load("p1").value()->size(), 15u);
}

// The file's bytes: every member in its place, the empty optional ones left out; and what a
// file of another type holds is refused naming the member.
TEST_F(CorrectionStoreTest, BytesAndRefusalsOfAnEntry) {
  CorrectionEntry full{.Phrase = "gear", .CanonicalPhrase = "gear down", .WrongAction = "a", .CorrectAction = "b",
                       .ActionType = "keyboard", .ProfileID = "p1", .GameID = "g", .SpeechLocale = "en-US",
                       .InputContextID = "ic", .InputPolicyID = "ip",
                       .CreatedAt = base::ParseRFC3339("2026-01-02T03:04:05Z").value(), .Synced = true,
                       .OwnerID = "acct"};
  CorrectionEntry bare{.Phrase = "map"};
  ASSERT_FALSE(store_.Save("p1", std::vector<CorrectionEntry>{full, bare}));
  EXPECT_EQ(ombrel::testing::ReadFile(File("p1")),
            R"({"version":1,"items":[{"phrase":"gear","canonical_phrase":"gear down","wrong_action":"a",)"
            R"("correct_action":"b","action_type":"keyboard","profile_id":"p1","game_id":"g",)"
            R"("speech_locale":"en-US","input_context_id":"ic","input_policy_id":"ip",)"
            R"("created_at":"2026-01-02T03:04:05Z","synced":true,"owner_id":"acct"},)"
            R"({"phrase":"map","wrong_action":"","correct_action":"","action_type":"","profile_id":"",)"
            R"("created_at":"0001-01-01T00:00:00Z","synced":false}]})");
  EXPECT_EQ(store_.Load("p1").value(), (std::vector<CorrectionEntry>{full, bare}));

  struct Case {
    const char* items;
    const char* err;
  } cases[] = {
      {R"([{"phrase":5}])", R"(cannot read JSON field "items[0].phrase": expected a string, got number)"},
      {R"([{},{"synced":"yes"}])", R"(cannot read JSON field "items[1].synced": expected a boolean, got string)"},
      {R"([{"created_at":7}])", R"(cannot read JSON field "items[0].created_at": expected a string, got number)"},
  };
  for (const auto& c : cases) {
    ombrel::testing::WriteFile(File("p4"), std::string(R"({"version":1,"items":)") + c.items + "}");
    auto loaded = store_.Load("p4");
    ASSERT_FALSE(loaded) << c.items;
    EXPECT_THAT(loaded.error().Message(), HasSubstr(c.err));
  }
  ombrel::testing::WriteFile(File("p5"), R"({"version":1,"items":[null,{"phrase":"x","game_id":null}]})");
  auto nulls = store_.Load("p5");
  ASSERT_TRUE(nulls) << nulls.error().Message();
  EXPECT_EQ(nulls.value(), (std::vector<CorrectionEntry>{{}, {.Phrase = "x"}}));
}

TEST_F(CorrectionStoreTest, SaveLoadAndRefusals) {
  EXPECT_FALSE(store_.Load("none").value()) << "no file, nothing created";
  EXPECT_FALSE(fs::exists(tmp_.path() / "ombrel"));

  CorrectionEntry c;
  c.Phrase = "gear";
  c.CorrectAction = "gear_down";
  c.CreatedAt = base::ParseRFC3339("2026-01-02T03:04:05Z").value();
  ASSERT_FALSE(store_.Save("p1", std::vector<CorrectionEntry>{c}));
  EXPECT_EQ(ModeOf(File("p1")), 0600u);
  std::vector<CorrectionEntry> back = store_.Load("p1").value().value_or(std::vector<CorrectionEntry>{});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].CreatedAt, c.CreatedAt);
  ASSERT_FALSE(store_.Save("p1", std::nullopt));
  EXPECT_THAT(ombrel::testing::ReadFile(File("p1")), HasSubstr(R"("items":null)"));
  EXPECT_TRUE(store_.Load("p1").value()->empty());

  for (std::string bad : {"../escape", "..", "a/b", " "}) {
    EXPECT_TRUE(store_.Save(bad, std::nullopt)) << bad;
    EXPECT_FALSE(store_.Load(bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "corrections_.json"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "corrections_../escape.json"));

  ombrel::testing::WriteFile(File("p2"), R"({"version":2,"items":[]})");
  EXPECT_THAT(store_.Load("p2").error().Message(), HasSubstr("load corrections: "));
  ombrel::testing::WriteFile(File("p3"), "not json");
  EXPECT_FALSE(store_.Load("p3"));
  EXPECT_EQ(ombrel::testing::ReadFile(File("p3")), "not json");
}

}  // namespace
}  // namespace ombrel::resolver::testing
