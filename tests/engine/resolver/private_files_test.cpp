#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <regex>
#include <thread>

#include "base/text/encoding.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/sealed_bytes.h"
#include "private_files_test_support.h"

namespace ombrel::resolver::testing {
namespace {

namespace fs = std::filesystem;

const CacheOwnerScope kAlice{"acct-1", "profile-a"};

void SetAge(const fs::path& p, base::WallTime now, std::chrono::seconds age) {
  auto t = std::chrono::duration_cast<std::chrono::microseconds>((now - age).time_since_epoch());
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = time_t(t.count() / 1000000);
  tv[0].tv_usec = tv[1].tv_usec = suseconds_t(t.count() % 1000000);
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST(OwnerScopeTest, TrimsAndRefusesBlankIDs) {
  auto scope = NewCacheOwnerScope("  acct ", " prof  ");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->accountID, "acct");
  EXPECT_EQ(scope->profileID, "prof");
  EXPECT_EQ(NewCacheOwnerScope(" ", " ").error().Message(), "cache account ID required");
  EXPECT_EQ(NewCacheOwnerScope("acct", "\t").error().Message(), "cache profile ID required");
}

// Golden derivations: users' sealed files are found and opened by these bytes, so a change
// here would orphan every one of them. The owner key is 0x00..0x1f in the unprotected 32-byte
// form of earlier releases; the expected values were computed independently (Python's hmac
// and hashlib, HKDF by RFC 5869) from the definitions.
TEST_F(PrivateFilesTest, GoldenNamesAndFileKeys) {
  std::string owner_key;
  for (int i = 0; i < 32; ++i) owner_key += static_cast<char>(i);
  fs::create_directories(Root());
  ombrel::testing::WriteFile(Root() / ".owner-key", owner_key);
  auto files = Files("machine-1");

  const fs::path owner = Root() / "owners" /
                         "813e27f166c9ed60453df9fc1c40c5b0218cd6222a3c16993a1d9edc531a85c8";
  const std::string base = "babd5709ffc241886a5b972659f89a97bd0dbb82461458692cbef7379caf5aea";
  EXPECT_EQ(files->filePath(kAlice, kLearnedCachePurpose, kLearnedCacheSuffix).value(),
            owner / (base + ".omc"));
  EXPECT_EQ(files->filePath(kAlice, kPolicySnapshotPurpose, kPolicySnapshotSuffix).value(),
            owner / (base + ".omp"));
  EXPECT_EQ(files->filePath(kAlice, kTTSTextPurpose, kTTSTextSuffix).value(),
            owner / (base + ".omt"));

  const std::pair<std::string_view, const char*> keys[] = {
      {kLearnedCachePurpose, "69041b72c62e420a6e90fe769d4a2a0aaf108199c436f23a8dffe213bf32835b"},
      {kPolicySnapshotPurpose, "65e66371715224cfd679c0cc07c6f04e88b5caf54c17a0796113ab331c591d99"},
      {kTTSTextPurpose, "25ee969e6442ac8c3a0d407e252825108fb7342f0c547fe788bf37c191f46528"},
  };
  for (const auto& [purpose, hex] : keys) {
    EXPECT_EQ(base::HexEncode(files->encryptionKey(kAlice, purpose).value()), hex) << purpose;
  }
  EXPECT_EQ(files->ownerSecret().value(), owner_key) << "the earlier release's key is kept";
}

TEST_F(PrivateFilesTest, NamesAreOpaqueStableAndTiedToTheOwnerKey) {
  auto files = Files();
  fs::path a = files->filePath(kAlice, kLearnedCachePurpose, kLearnedCacheSuffix).value();
  fs::path b = files->filePath({"acct-1", "profile-b"}, kLearnedCachePurpose, kLearnedCacheSuffix).value();
  fs::path tts = files->filePath(kAlice, kTTSTextPurpose, kTTSTextSuffix).value();
  const std::regex hex64("[0-9a-f]{64}");
  EXPECT_EQ(a.parent_path().parent_path(), Root() / "owners");
  EXPECT_TRUE(std::regex_match(a.parent_path().filename().string(), hex64));
  EXPECT_TRUE(std::regex_match(a.stem().string(), hex64));
  EXPECT_EQ(a.extension(), ".omc");
  EXPECT_EQ(a.parent_path(), b.parent_path()) << "one folder per account";
  EXPECT_NE(a.filename(), b.filename());
  EXPECT_EQ(tts.stem(), a.stem()) << "one base name per owner";
  EXPECT_EQ(a.string().find("acct-1"), std::string::npos);

  // Another scopedCacheFiles shares the key through ".owner-key".
  EXPECT_EQ(Files()->filePath(kAlice, kLearnedCachePurpose, kLearnedCacheSuffix).value(), a);
  fs::remove(Root() / ".owner-key");
  EXPECT_NE(Files()->filePath(kAlice, kLearnedCachePurpose, kLearnedCacheSuffix).value(), a);

  EXPECT_TRUE(base::Is(files->filePath({"", "p"}, kLearnedCachePurpose, ".omc").error(),
                       CacheOwnerScopeRequired()));
}

TEST_F(PrivateFilesTest, FileKeysDependOnMachineOwnerAndKind) {
  auto files = Files();
  std::string k = files->encryptionKey(kAlice, kLearnedCachePurpose).value();
  EXPECT_EQ(k.size(), 32u);
  EXPECT_EQ(k, files->encryptionKey(kAlice, kLearnedCachePurpose).value());
  EXPECT_NE(k, files->encryptionKey(kAlice, kTTSTextPurpose).value());
  EXPECT_NE(k, files->encryptionKey({"acct-1", "profile-b"}, kLearnedCachePurpose).value());
  EXPECT_NE(k, Files("machine-2")->encryptionKey(kAlice, kLearnedCachePurpose).value());
}

TEST_F(PrivateFilesTest, SealedFilesLandOwnerOnly) {
  auto files = Files();
  EncryptedFileCacheStore store(files);
  CacheFile file;
  CacheEntry e;
  e.Phrase = "boost";
  e.Action = "boost";
  file.Entries.push_back(e);
  ASSERT_FALSE(store.Save(kAlice, file));
  fs::path path = files->filePath(kAlice, kLearnedCachePurpose, kLearnedCacheSuffix).value();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(Root()), 0700u);
  EXPECT_EQ(ModeOf(Root() / ".owner-key"), 0600u);
  EXPECT_TRUE(platform::LooksProtected(ombrel::testing::ReadFile(Root() / ".owner-key")))
      << "the owner key is kept in the protected form";
  EXPECT_FALSE(fs::exists(Root() / ".owner-key.lock"));
  EXPECT_EQ(ombrel::testing::ReadFile(path).find("boost"), std::string::npos);
}

TEST_F(PrivateFilesTest, ADamagedOwnerKeyDiscardsEveryOwnersFiles) {
  {
    EncryptedFileCacheStore store(Files());
    CacheFile file;
    ASSERT_FALSE(store.Save(kAlice, file));
  }
  ASSERT_TRUE(fs::exists(Root() / "owners"));
  ombrel::testing::WriteFile(Root() / ".owner-key", std::string(31, 'x'));
  auto files = Files();
  ASSERT_TRUE(files->ownerSecret());
  EXPECT_FALSE(fs::exists(Root() / "owners"));
  EXPECT_TRUE(platform::LooksProtected(ombrel::testing::ReadFile(Root() / ".owner-key")));
}

TEST_F(PrivateFilesTest, AProtectorThatCannotWorkNowWipesNothing) {
  {
    EncryptedFileCacheStore store(Files());
    CacheFile file;
    ASSERT_FALSE(store.Save(kAlice, file));
  }
  const std::string key_file = ombrel::testing::ReadFile(Root() / ".owner-key");
  // The protector's own key is unusable (open to others): a transient, not a damaged key file.
  fs::permissions(tmp_.path() / "protect" / std::string(platform::kProtectionKeyFile),
                  fs::perms::group_read, fs::perm_options::add);
  ScopedCacheFilesOptions o;
  o.rootDir = Root();
  o.deviceProvider = std::make_shared<FixedDeviceID>("machine-1");
  o.protector = std::make_shared<platform::DataProtector>(tmp_.path() / "protect");
  o.clock = &clock_;
  scopedCacheFiles files(o);
  auto secret = files.ownerSecret();
  ASSERT_FALSE(secret);
  EXPECT_THAT(secret.error().Message(), ::testing::StartsWith("read cache owner key: "));
  EXPECT_TRUE(fs::exists(Root() / "owners"));
  EXPECT_EQ(ombrel::testing::ReadFile(Root() / ".owner-key"), key_file);
}

TEST_F(PrivateFilesTest, AnUnprotectedKeyOfEarlierReleasesIsKeptAndProtected) {
  const std::string raw(32, '\x42');
  fs::create_directories(Root());
  ombrel::testing::WriteFile(Root() / ".owner-key", raw);
  auto files = Files();
  EXPECT_EQ(files->ownerSecret().value(), raw);
  EXPECT_TRUE(platform::LooksProtected(ombrel::testing::ReadFile(Root() / ".owner-key")));
  EXPECT_EQ(Files()->ownerSecret().value(), raw);
}

TEST_F(PrivateFilesTest, AStaleOwnerLockIsTakenOverAndAYoungOneTimesOut) {
  fs::create_directories(Root());
  ombrel::testing::WriteFile(Root() / ".owner-key.lock", "");
  SetAge(Root() / ".owner-key.lock", clock_.WallNow(), std::chrono::seconds(61));
  ASSERT_TRUE(Files()->ownerSecret());
  EXPECT_FALSE(fs::exists(Root() / ".owner-key.lock"));

  ombrel::testing::WriteFile(Root() / ".owner-key.lock", "");
  SetAge(Root() / ".owner-key.lock", clock_.WallNow(), std::chrono::seconds(10));
  auto files = Files();
  base::Result<std::string> secret = base::Fail(base::Error::New("not run"));
  std::thread t([&] { secret = files->ownerSecret(); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(std::chrono::milliseconds(5001));
  t.join();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().Message(), "timed out waiting for cache owner lock");
}

TEST_F(PrivateFilesTest, ConcurrentFirstUsersAgreeOnOneOwnerKey) {
  std::vector<std::string> keys(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] {
      ScopedCacheFilesOptions o;
      o.rootDir = Root();
      o.deviceProvider = std::make_shared<FixedDeviceID>("machine-1");
      o.protector = protector_;
      keys[i] = scopedCacheFiles(o).ownerSecret().value_or("failed");
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(keys[0].size(), 32u);
}

TEST(DeviceIDTest, TheMachineIDIsHashedAndAMissingOneFallsBack) {
  OSDeviceIDProvider os([] { return base::Result<std::string>("0123456789abcdef0123456789abcdef"); });
  std::string id = os.MachineID().value();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id, os.MachineID().value());
  OSDeviceIDProvider none([] {
    return base::Result<std::string>(base::Fail(base::Error::New("no machine ID")));
  });
  EXPECT_EQ(none.MachineID().value(), fallbackMachineID());
  EXPECT_EQ(fallbackMachineID().size(), 64u);
  std::string mac = firstNonLoopbackMAC();
  EXPECT_TRUE(mac.empty() || mac.size() == 17u) << mac;
}

TEST_F(PrivateFilesTest, LegacyFilesGoOnlyForSafeProfileIDs) {
  fs::create_directories(Root());
  ombrel::testing::WriteFile(Root() / "profile-a.omc", "old");
  ombrel::testing::WriteFile(tmp_.path() / "ombrel" / "x.omc", "outside");
  auto files = Files();
  EXPECT_FALSE(files->removeLegacyLearned(kAlice));
  EXPECT_FALSE(fs::exists(Root() / "profile-a.omc"));
  for (std::string id : {"..", ".", "../x", " ", "a/b"}) {
    EXPECT_FALSE(safeLegacyCacheIdentifier(id)) << id;
    EXPECT_FALSE(files->removeLegacyLearned({"acct", id}));
  }
  EXPECT_TRUE(fs::exists(tmp_.path() / "ombrel" / "x.omc"));
}

TEST_F(PrivateFilesTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  fs::path path = tmp_.path() / "owners" / "f.omc";
  ASSERT_FALSE(atomicWritePrivateFile(path, "old"));
  base::Error err = atomicWritePrivateFile(path, "new", [](base::AtomicWriteStep s) {
    return s == base::AtomicWriteStep::kRename ? base::Error::New("no") : base::Error();
  });
  EXPECT_TRUE(err);
  EXPECT_EQ(ombrel::testing::ReadFile(path), "old");
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".ombrel-cache-")) << e.path();
  }
}

TEST(SealedBytesTest, FreshNonceTamperAndShortInput) {
  const std::string key(32, 'k');
  std::string a = encryptGCM(key, "{}").value();
  std::string b = encryptGCM(key, "{}").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 12u + 2u + 16u);
  EXPECT_EQ(decryptGCM(key, a).value(), "{}");
  a[13] ^= 1;
  EXPECT_FALSE(decryptGCM(key, a));
  EXPECT_EQ(decryptGCM(key, std::string(11, 'x')).error().Message(), "ciphertext too short");
}

}  // namespace
}  // namespace ombrel::resolver::testing
