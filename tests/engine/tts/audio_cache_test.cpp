#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "base/time/fake_clock.h"
#include "engine/tts/cache/audio_cache_key.h"
#include "engine/tts/cache/file_audio_cache.h"
#include "engine/tts/sound/wav.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ombrel::testing::ReadFile;
using ombrel::testing::WriteFile;

// A valid WAV of exactly n bytes (n even, at least 44).
std::vector<uint8_t> WAVOf(size_t n, uint8_t fill = 1) {
  std::vector<uint8_t> pcm(n - kWAVHeaderSize, fill);
  return EncodeWAVS16LE(std::span<const uint8_t>(pcm), 16000);
}

std::string Key(const std::string& text, const std::string& locale,
                engine::AudioCacheVariant v = {}) {
  return AudioCacheKey({text, "voice-a", "sig", "pers-a", locale}, v);
}

TEST(AudioCacheKeyTest, KeysAndFileNames) {
  const std::string key = Key(" Target Locked ", "fr-CA");
  EXPECT_EQ(key, "tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|0");
  EXPECT_EQ(AudioCacheFileName(key), "84346902c80bf099.wav");
  EXPECT_EQ(Key(" Target Locked ", "fr-CA", {2, "ctx-a", "pol-a", "prod-a"}),
            "tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|2|5:ctx-a|5:pol-a|6:prod-a");
  EXPECT_EQ(AudioCacheKeyPrefix({"Target Locked", "voice-a", "sig", "pers-a", "fr"}),
            "tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|");

  // The same name as the system's sha256sum gives.
  FILE* p = ::popen(("printf '%s' '" + key + "' | sha256sum").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[65] = {};
  ASSERT_EQ(std::fread(out, 1, 64, p), 64u);
  ::pclose(p);
  EXPECT_EQ(std::string(out, 16) + ".wav", AudioCacheFileName(key));
}

TEST(AudioCacheKeyTest, TextAndLocaleNormalisation) {
  EXPECT_EQ(Key("  ROGER that\t", "en"), Key("roger that", "en-US"));
  EXPECT_NE(Key("roger that", "en"), Key("roger that!", "en"));
  for (const std::string l : {"en", "en-GB", "EN_us", "xx-YY", ""}) {
    EXPECT_EQ(Key("x", l), Key("x", "en-US")) << l;
  }
  EXPECT_EQ(Key("x", "fr-CA"), Key("x", "fr-FR"));
  EXPECT_EQ(Key("ÉCLAIR", "fr"), Key("éclair", "fr"));
}

TEST(AudioCacheKeyTest, PlainFileNames) {
  EXPECT_TRUE(IsPlainCacheFileName("84346902c80bf099.wav"));
  for (const std::string& bad :
       std::vector<std::string>{"", ".wav", "../x.wav", "a/b.wav", "a\\b.wav", "index.json", "x",
                                "..", ".hidden.wav", std::string("a\0b.wav", 7)}) {
    EXPECT_FALSE(IsPlainCacheFileName(bad)) << bad;
  }
}

class FileAudioCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<FileAudioCache> Open(int64_t max = kDefaultAudioCacheMaxBytes) {
    auto c = NewFileAudioCache(dir_.path() / "tts_cache", max, clock_, random_);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : nullptr;
  }
  base::Error Put(FileAudioCache& c, const std::string& text, const std::vector<uint8_t>& wav,
                  engine::AudioCacheVariant v = {}, const std::string& locale = "en-US") {
    return c.Put(text, "voice-a", "sig", "pers-a", locale, wav, v);
  }
  std::string Get(FileAudioCache& c, const std::string& text, const std::string& locale = "en-US") {
    return c.Get(text, "voice-a", "sig", "pers-a", locale);
  }
  fs::path Folder() const { return dir_.path() / "tts_cache"; }
  nlohmann::json Index() const { return nlohmann::json::parse(ReadFile(Folder() / "index.json")); }
  void Tick(int seconds = 1) { clock_.Advance(std::chrono::seconds(seconds)); }
  int64_t Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch())
        .count();
  }

  ombrel::testing::TempDir dir_;
  base::FakeClock clock_;
  base::SeededRandomSource random_{7};
};

TEST_F(FileAudioCacheTest, APutIsFoundStoredUnchangedAndIndexed) {
  auto cache = Open();
  const std::vector<uint8_t> wav = WAVOf(100, 9);
  ASSERT_FALSE(Put(*cache, " Target Locked ", wav, {}, "fr-CA"));
  const std::string path = Get(*cache, "target locked", "fr-FR");
  EXPECT_EQ(path, (Folder() / "84346902c80bf099.wav").string());
  EXPECT_EQ(ReadFile(path), std::string(wav.begin(), wav.end()));
  EXPECT_EQ(Index().dump(),
            R"({"entries":{"tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|0":)"
            R"({"filename":"84346902c80bf099.wav","key":"tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|0",)"
            R"("lastAccessed":)" + std::to_string(Now()) +
                R"(,"personalityID":"pers-a","size":100,"speechLocale":"fr-FR","text":"target locked",)"
                R"("variantIndex":0,"voiceID":"voice-a","voiceSettingsSignature":"sig"}},"totalSize":100})");
  // The bytes on disk keep the declared field order.
  EXPECT_THAT(ReadFile(Folder() / "index.json"),
              HasSubstr(R"({"key":"tts-cache-v4|fr-FR|target locked|voice-a|sig|pers-a|0","text":)"));
  EXPECT_EQ(Get(*cache, "target locked", "de"), "");  // another locale, another key

  ASSERT_FALSE(Put(*cache, "target locked", WAVOf(200), {}, "fr"));  // the same key again
  EXPECT_EQ(cache->Stats().TotalBytes, 200);
  EXPECT_EQ(cache->Stats().EntryCount, 1);
  EXPECT_EQ(fs::file_size(path), 200u);
}

TEST_F(FileAudioCacheTest, UnplayableAudioIsRefused) {
  auto cache = Open();
  std::vector<uint8_t> truncated = WAVOf(100);
  truncated.resize(90);
  base::Error err = Put(*cache, "hello", truncated);
  EXPECT_THAT(err.Message(), HasSubstr("cache wav: "));
  // A header without samples would be replayed as silence for ever.
  EXPECT_THAT(Put(*cache, "hello", WAVOf(44)).Message(), HasSubstr("cache wav: "));
  std::vector<uint8_t> stereo = WAVOf(100);
  stereo[22] = 2;
  EXPECT_THAT(Put(*cache, "hello", stereo).Message(), HasSubstr("speech wav must be mono"));
  EXPECT_EQ(cache->Stats().EntryCount, 0);
  EXPECT_EQ(Get(*cache, "hello"), "");
  for (const auto& e : fs::directory_iterator(Folder())) {
    EXPECT_FALSE(e.path().extension() == ".wav") << e.path();
  }
}

TEST_F(FileAudioCacheTest, EvictsTheLeastRecentlyUsedDownToTheMaximum) {
  auto cache = Open(1000);
  ASSERT_FALSE(Put(*cache, "a", WAVOf(300)));
  Tick();
  ASSERT_FALSE(Put(*cache, "b", WAVOf(300)));
  Tick();
  ASSERT_FALSE(Put(*cache, "c", WAVOf(300)));
  Tick();
  ASSERT_NE(Get(*cache, "a"), "");  // a hit makes "a" the most recent
  Tick();
  ASSERT_FALSE(Put(*cache, "d", WAVOf(300)));
  EXPECT_EQ(Get(*cache, "b"), "");
  for (const std::string t : {"a", "c", "d"}) EXPECT_NE(Get(*cache, t), "") << t;
  EXPECT_EQ(cache->Stats().TotalBytes, 900);
  EXPECT_FALSE(fs::exists(Folder() / AudioCacheFileName(Key("b", "en"))));

  Tick();
  ASSERT_FALSE(Put(*cache, "big", WAVOf(1200)));  // larger than the maximum: gone at once
  EXPECT_EQ(Get(*cache, "big"), "");
  EXPECT_LE(cache->Stats().TotalBytes, 1000);
}

TEST_F(FileAudioCacheTest, FirstOfTwoIsEvictedBySecond) {
  auto cache = Open(1000);
  ASSERT_FALSE(Put(*cache, "first", WAVOf(600)));
  Tick();
  ASSERT_FALSE(Put(*cache, "second", WAVOf(500)));
  EXPECT_EQ(Get(*cache, "first"), "");
  EXPECT_NE(Get(*cache, "second"), "");
}

TEST_F(FileAudioCacheTest, VariantsAreOfferedOnlyToTheirOutputContext) {
  auto cache = Open();
  EXPECT_EQ(Put(*cache, "ok", WAVOf(60), {1, "", "pol", "prod"}).Message(),
            "cache alternate variant 1: output context, policy and producer IDs are required");
  EXPECT_TRUE(fs::is_empty(Folder()));

  ASSERT_FALSE(Put(*cache, "ok", WAVOf(60)));
  auto variant = [&](const std::string& ctx, const std::string& pol,
                     std::vector<std::string> producers) {
    return cache->GetVariant("ok", "voice-a", "sig", "pers-a", "en-US", ctx, pol, producers);
  };
  engine::AudioCacheHit hit = variant("ctx", "pol", {"prod"});
  EXPECT_TRUE(hit.IsPrimary);  // only the primary exists
  EXPECT_EQ(hit.Path, Get(*cache, "ok"));

  ASSERT_FALSE(Put(*cache, "OK ", WAVOf(62), {1, "ctx", "pol", "prod"}));
  ASSERT_FALSE(Put(*cache, "ok", WAVOf(64), {2, "ctx", "pol", "other"}));
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    hit = variant("ctx", "pol", {"prod"});
    seen.insert(hit.Path);
    EXPECT_EQ(hit.IsPrimary, hit.Path == Get(*cache, "ok"));
  }
  EXPECT_EQ(seen.size(), 2u);  // the primary and variant 1; never the other producer's
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(variant("ctx", "pol", {}).IsPrimary);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(variant("ctx-b", "pol", {"prod"}).IsPrimary);

  fs::remove(Get(*cache, "ok"));  // a vanished primary is passed over
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(variant("ctx", "pol", {"prod"}).IsPrimary);
}

TEST_F(FileAudioCacheTest, ADamagedIndexIsRebuiltFromTheFilesPresent) {
  {
    auto cache = Open();
    ASSERT_FALSE(Put(*cache, "one", WAVOf(100)));
    ASSERT_FALSE(Put(*cache, "two", WAVOf(120), {}, "de"));
    ASSERT_FALSE(Put(*cache, "three", WAVOf(140), {3, "c", "p", "q"}));
  }
  WriteFile(Folder() / "index.json", "{\"entries\": {\"tts-cache-v4|");
  auto cache = Open();
  EXPECT_NE(Get(*cache, "one"), "");
  EXPECT_NE(Get(*cache, "two", "de-DE"), "");
  EXPECT_FALSE(cache->GetVariant("three", "voice-a", "sig", "pers-a", "en", "c", "p", {"q"}).IsPrimary);
  EXPECT_EQ(cache->Stats().TotalBytes, 360);
  EXPECT_EQ(Index()["entries"].size(), 3u);
  EXPECT_EQ(Index()["totalSize"], 360);
}

TEST_F(FileAudioCacheTest, ADamagedIndexWithNoFilesBecomesEmpty) {
  fs::create_directories(Folder());
  WriteFile(Folder() / "index.json", "not json");
  auto cache = Open();
  EXPECT_EQ(ReadFile(Folder() / "index.json"), R"({"entries":{},"totalSize":0})");
  // A missing index is no damage: nothing is written.
  fs::remove(Folder() / "index.json");
  cache = Open();
  EXPECT_FALSE(fs::exists(Folder() / "index.json"));
}

TEST_F(FileAudioCacheTest, OrphanFilesAreRemovedAndOthersLeftAlone) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> bytes = WAVOf(60);
  const std::string wav(bytes.begin(), bytes.end());
  WriteFile(Folder() / "0123456789abcdef.wav", wav);  // no entry of its own
  WriteFile(Folder() / "0123456789abcdef.wav.partial", "half");
  WriteFile(Folder() / "fedcba9876543210.json", "{}");
  WriteFile(Folder() / "index.json.partial", "{");
  // Files of the user's own that only share an ending with ours.
  const std::vector<std::string> theirs{"notes.txt",        "settings.json",
                                        "my-recording.wav", "0123456789ABCDEF.wav",
                                        "0123456789abcde.wav", "0123456789abcdef0.wav",
                                        "take.wav.partial", "0123456789abcdef.txt.partial"};
  for (const std::string& name : theirs) WriteFile(Folder() / name, "mine");
  auto cache = Open();
  EXPECT_FALSE(fs::exists(Folder() / "0123456789abcdef.wav"));
  EXPECT_FALSE(fs::exists(Folder() / "0123456789abcdef.wav.partial"));
  EXPECT_FALSE(fs::exists(Folder() / "fedcba9876543210.json"));
  EXPECT_FALSE(fs::exists(Folder() / "index.json.partial"));
  for (const std::string& name : theirs) EXPECT_EQ(ReadFile(Folder() / name), "mine") << name;
}

// An index that understates its files' sizes must not let the folder outgrow the maximum.
TEST_F(FileAudioCacheTest, SizesComeFromTheFilesNotTheIndex) {
  {
    auto cache = Open();
    ASSERT_FALSE(Put(*cache, "one", WAVOf(600)));
    ASSERT_FALSE(Put(*cache, "two", WAVOf(600)));
  }
  nlohmann::json index = Index();
  for (auto& [key, e] : index["entries"].items()) e["size"] = 1;
  index["totalSize"] = 2;
  WriteFile(Folder() / "index.json", index.dump());
  auto cache = Open(1000);
  EXPECT_EQ(cache->Stats().TotalBytes, 600);  // 1,200 bytes on disk: the older entry went
  EXPECT_EQ(cache->Stats().EntryCount, 1);
  EXPECT_EQ(Index()["totalSize"], 600);
}

// Silence stored before empty audio was refused is not offered again.
TEST_F(FileAudioCacheTest, AStoredHeaderWithoutSamplesIsDroppedAtLoad) {
  {
    auto cache = Open();
    ASSERT_FALSE(Put(*cache, "silence", WAVOf(100)));
  }
  const std::vector<uint8_t> empty = WAVOf(44);
  WriteFile(Folder() / AudioCacheFileName(Key("silence", "en")), std::string(empty.begin(), empty.end()));
  auto cache = Open();
  EXPECT_EQ(Get(*cache, "silence"), "");
  EXPECT_EQ(cache->Stats().EntryCount, 0);
  EXPECT_FALSE(fs::exists(Folder() / AudioCacheFileName(Key("silence", "en"))));
}

// An entry migrated from the previous format has no file of its own beside its audio; once
// loaded it gets one, so a later damaged index does not lose it.
TEST_F(FileAudioCacheTest, MigratedEntriesSurviveALaterDamagedIndex) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> wav = WAVOf(60);
  WriteFile(Folder() / "0123456789abcdef.wav", std::string(wav.begin(), wav.end()));
  nlohmann::json entries;
  entries["tts-cache-v3|hello there|voice-a|sig|pers-a|0"] = {
      {"text", "hello there"}, {"filename", "0123456789abcdef.wav"}, {"size", 60},
      {"voiceID", "voice-a"}, {"voiceSettingsSignature", "sig"}, {"personalityID", "pers-a"}};
  WriteFile(Folder() / "index.json", nlohmann::json{{"entries", entries}}.dump());
  ASSERT_NE(Get(*Open(), "hello there"), "");
  WriteFile(Folder() / "index.json", "damaged");
  auto cache = Open();
  EXPECT_EQ(Get(*cache, "hello there"), (Folder() / "0123456789abcdef.wav").string());
  EXPECT_EQ(cache->Stats().TotalBytes, 60);
}

TEST_F(FileAudioCacheTest, ATamperedIndexCannotReachOutsideTheFolder) {
  const fs::path outside = dir_.path() / "x.wav";
  const fs::path victim = dir_.path() / "victim";
  WriteFile(outside, "keep");
  WriteFile(victim, "keep");
  fs::create_directories(Folder());
  nlohmann::json entries;
  auto entry = [](const std::string& key, const std::string& file, int64_t variant = 0) {
    return nlohmann::json{{"key", key}, {"filename", file}, {"size", 10},
                          {"lastAccessed", 1}, {"variantIndex", variant}};
  };
  entries["tts-cache-v4|en-US|a|v||p|0"] = entry("tts-cache-v4|en-US|a|v||p|0", "../x.wav");
  entries["tts-cache-v4|en-US|b|v||p|1"] = entry("tts-cache-v4|en-US|b|v||p|1", "../x.wav", 1);
  entries["tts-cache-v2|old"] = entry("tts-cache-v2|old", "../victim");
  entries["tts-cache-v4|en-US|c|v||p|0"] = entry("tts-cache-v4|en-US|c|v||p|0", "/tmp/../" +
                                                 victim.string());
  entries["tts-cache-v4|en-US|d|v||p|0"] = entry("tts-cache-v4|en-US|d|v||p|0", "index.json");
  WriteFile(Folder() / "index.json", nlohmann::json{{"entries", entries}}.dump());
  auto cache = Open(1);
  EXPECT_EQ(cache->Stats().EntryCount, 0);
  ASSERT_FALSE(Put(*cache, "z", WAVOf(60)));  // evicts at once: the cap is 1 byte
  ASSERT_FALSE(cache->Evict());
  ASSERT_FALSE(cache->Clear());
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_TRUE(fs::exists(Folder() / "index.json"));
}

TEST_F(FileAudioCacheTest, LoadKeepsCurrentEntriesAndMigratesThePreviousFormat) {
  fs::create_directories(Folder());
  const std::vector<uint8_t> wav = WAVOf(60);
  const std::string bytes(wav.begin(), wav.end());
  for (const std::string name : {"old.wav", "stale.wav", "fr.wav", "other.wav"}) {
    WriteFile(Folder() / name, bytes);
  }
  nlohmann::json entries;
  entries["tts-cache-v3|hello there|voice-a|sig|pers-a|0"] = {
      {"key", "x"}, {"text", "hello there"}, {"filename", "old.wav"}, {"size", 60},
      {"voiceID", "voice-a"}, {"voiceSettingsSignature", "sig"}, {"personalityID", "pers-a"}};
  entries["tts-cache-v4|en-US|hi|voice-a|sig|pers-a|1"] = {
      {"filename", "stale.wav"}, {"size", 60}, {"variantIndex", 1}};  // no output context
  entries["tts-cache-v4|fr-FR|salut|voice-a|sig|pers-a|0"] = {
      {"filename", "fr.wav"}, {"size", "sixty"}, {"speechLocale", "fr-CA"}};  // a wrong type
  entries["tts-cache-v1|x"] = {{"filename", "other.wav"}, {"size", 60}};
  WriteFile(Folder() / "index.json",
            nlohmann::json{{"entries", entries}, {"totalSize", 999}}.dump());

  auto cache = Open();
  const std::string old = Get(*cache, "Hello there", "en-US");
  EXPECT_EQ(old, (Folder() / "old.wav").string());
  EXPECT_FALSE(fs::exists(Folder() / "stale.wav"));
  EXPECT_FALSE(fs::exists(Folder() / "other.wav"));
  EXPECT_EQ(Index()["entries"]["tts-cache-v4|fr-FR|salut|voice-a|sig|pers-a|0"]["speechLocale"],
            "fr-FR");
  EXPECT_EQ(cache->Stats().EntryCount, 2);
  EXPECT_EQ(cache->Stats().TotalBytes, 120);  // from the files: the wrong-typed size does not count

  ASSERT_FALSE(Put(*cache, "hello there", WAVOf(70)));  // stored again: the new file replaces it
  EXPECT_FALSE(fs::exists(Folder() / "old.wav"));
  EXPECT_NE(Get(*cache, "hello there"), old);
}

TEST_F(FileAudioCacheTest, RecentEntriesAndRemoval) {
  auto cache = Open();
  ASSERT_FALSE(Put(*cache, "ancient", WAVOf(60)));
  Tick(8 * 24 * 3600);
  for (const std::string t : {"a", "b", "c"}) {
    ASSERT_FALSE(Put(*cache, t, WAVOf(60)));
    Tick();
  }
  std::vector<engine::AudioCacheEntry> recent = cache->GetRecentEntries(2, Now() - 7 * 24 * 3600);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].Text, "c");
  EXPECT_EQ(recent[1].Text, "b");
  EXPECT_EQ(cache->GetRecentEntries(50, Now() - 7 * 24 * 3600).size(), 3u);

  const std::string path = Get(*cache, "a");
  ASSERT_FALSE(cache->Remove(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Get(*cache, "a"), "");
  EXPECT_EQ(cache->Stats().EntryCount, 3);

  fs::remove(Get(*cache, "b"));  // deleted behind the cache's back: the entry goes
  EXPECT_EQ(Get(*cache, "b"), "");
  EXPECT_EQ(cache->Stats().EntryCount, 2);
  ASSERT_FALSE(cache->Clear());
  EXPECT_EQ(cache->Stats().EntryCount, 0);
  EXPECT_EQ(ReadFile(Folder() / "index.json"), R"({"entries":{},"totalSize":0})");
}

TEST_F(FileAudioCacheTest, AFolderThatCannotBeMadeIsAnError) {
  WriteFile(dir_ / "file", "x");
  auto cache = NewFileAudioCache(dir_.path() / "file" / "tts_cache");
  ASSERT_FALSE(cache);
  EXPECT_THAT(cache.error().Message(), HasSubstr("create cache dir: "));
}

}  // namespace
}  // namespace ombrel::tts
