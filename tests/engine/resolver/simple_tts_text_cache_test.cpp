#include "engine/resolver/sealed/simple_tts_text_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/resolver/resolver_errors.h"
#include "engine/resolver/sealed/sealed_bytes.h"
#include "private_files_test_support.h"

namespace ombrel::resolver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const CacheOwnerScope kAlice{"acct-1", "profile-a"};

TTSVariantContext Ctx(std::string input = "in-1", std::string output = "out-1") {
  TTSVariantContext c;
  c.PersonalityID = "pers";
  c.GameID = "game";
  c.Provider = "Piper";
  c.ResponseLocale = "en-US";
  c.InputPolicyID = std::move(input);
  c.OutputPolicyID = std::move(output);
  c.ProducerAuthorityID = "prod-hash";
  return c;
}

class TTSCacheTest : public PrivateFilesTest {
 protected:
  std::shared_ptr<SimpleTTSTextCache> Make(SimpleTTSTextCache::WriteFile write = {}) {
    files_ = Files();
    return std::make_shared<SimpleTTSTextCache>(files_, std::move(write));
  }
  fs::path Path() { return files_->filePath(kAlice, kTTSTextPurpose, ".omt").value(); }
  std::shared_ptr<scopedCacheFiles> files_;
};

TEST_F(TTSCacheTest, MergesUpToFourDistinctTextsAndKeepsThemAcrossRuns) {
  auto cache = Make();
  ASSERT_FALSE(cache->Put(kAlice, "Lower the gear", Ctx(), {"One", "two", " TWO ", "three", "four", "five"}));
  EXPECT_THAT(cache->GetAll(kAlice, "lower the gear", Ctx()), ElementsAre("One", "two", "three", "four"));
  ASSERT_FALSE(cache->Put(kAlice, "lower the gear", Ctx(), {"six"}));
  EXPECT_EQ(cache->VariantCount(kAlice, "lower the gear", Ctx()), 4);
  EXPECT_EQ(ModeOf(Path()), 0600u);
  EXPECT_FALSE(cache->Close());
  EXPECT_TRUE(cache->Put(kAlice, "x", Ctx(), {"y"}) == ErrResolverCacheClosed());
  EXPECT_EQ(cache->Get(kAlice, "lower the gear", Ctx()), "");

  auto again = Make();
  EXPECT_EQ(again->VariantCount(kAlice, "lower the gear", Ctx()), 4);
  std::set<std::string> picked;
  for (int i = 0; i < 200; ++i) picked.insert(again->Get(kAlice, "lower the gear", Ctx()));
  EXPECT_EQ(picked.size(), 4u);
}

TEST_F(TTSCacheTest, TheContextIsPartOfTheKeyAndMustBeComplete) {
  auto cache = Make();
  ASSERT_FALSE(cache->Put(kAlice, "gear", Ctx(), {"Gear down"}));
  TTSVariantContext same = Ctx();
  same.Provider = " PIPER ";
  same.GameID = " game ";
  EXPECT_EQ(cache->Get(kAlice, "gear", same), "Gear down");
  EXPECT_EQ(cache->Get(kAlice, "gear", Ctx("in-1", "out-2")), "") << "another output policy";
  TTSVariantContext incomplete = Ctx();
  incomplete.ProducerAuthorityID = " ";
  EXPECT_FALSE(cache->Put(kAlice, "flaps", incomplete, {"Flaps"}));
  EXPECT_EQ(cache->Get(kAlice, "flaps", incomplete), "");
  EXPECT_FALSE(cache->Put(kAlice, "flaps", Ctx(), {" ", ""}));
  EXPECT_EQ(cache->VariantCount(kAlice, "flaps", Ctx()), 0);
}

TEST_F(TTSCacheTest, DeletePhraseKeepsOtherInputPolicies) {
  auto cache = Make();
  ASSERT_FALSE(cache->Put(kAlice, "gear", Ctx("in-1"), {"a"}));
  ASSERT_FALSE(cache->Put(kAlice, "gear", Ctx("in-1", "out-2"), {"b"}));
  ASSERT_FALSE(cache->Put(kAlice, "gear", Ctx("in-2"), {"c"}));
  ASSERT_FALSE(cache->DeletePhrase(kAlice, " Gear ", "in-1"));
  EXPECT_EQ(cache->Get(kAlice, "gear", Ctx("in-1")), "");
  EXPECT_EQ(cache->Get(kAlice, "gear", Ctx("in-1", "out-2")), "");
  EXPECT_EQ(cache->Get(kAlice, "gear", Ctx("in-2")), "c");
}

TEST_F(TTSCacheTest, UnreadableFilesAreDroppedAndOldKeysPruned) {
  auto cache = Make();
  ASSERT_FALSE(cache->Put(kAlice, "gear", Ctx(), {"a"}));
  std::string bytes = ombrel::testing::ReadFile(Path());
  bytes[bytes.size() - 1] ^= 1;
  ombrel::testing::WriteFile(Path(), bytes);
  auto fresh = Make();
  EXPECT_EQ(fresh->Get(kAlice, "gear", Ctx()), "") << "a tampered file is not trusted";
  EXPECT_FALSE(fs::exists(Path()));

  std::string key = files_->encryptionKey(kAlice, kTTSTextPurpose).value();
  ASSERT_FALSE(atomicWritePrivateFile(Path(), encryptGCM(key, R"({"v6|old":["x"]})").value()));
  auto pruned = Make();
  ASSERT_FALSE(pruned->Load(kAlice));
  ASSERT_FALSE(pruned->Put(kAlice, "gear", Ctx(), {"a"}));
  std::string plain = decryptGCM(key, ombrel::testing::ReadFile(Path())).value();
  EXPECT_EQ(plain.find("v6|old"), std::string::npos);
  EXPECT_NE(plain.find("v7|"), std::string::npos);
}

TEST_F(TTSCacheTest, AFailedWriteStaysInMemoryAndIsRetriedAtClose) {
  bool fail = true;
  auto cache = Make([&](const fs::path& p, std::string_view b) {
    return fail ? base::Error::New("disk full") : atomicWritePrivateFile(p, b);
  });
  EXPECT_EQ(cache->Put(kAlice, "gear", Ctx(), {"a"}).Message(), "disk full");
  EXPECT_EQ(cache->Get(kAlice, "gear", Ctx()), "a");
  fail = false;
  EXPECT_FALSE(cache->Close());
  EXPECT_TRUE(fs::exists(Path()));
}

TEST(TTSHashTest, ProducerHashAndPromptHash) {
  EXPECT_EQ(ttsProducerMembershipHash({"b", "a", "a"}, {"c"}), ttsProducerMembershipHash({"a", "b"}, {"c"}));
  EXPECT_EQ(ttsProducerMembershipHash({"a"}, {" "}), "");
  EXPECT_EQ(ttsVariantContextPromptHash("", "en-US", false), "");
  EXPECT_EQ(ttsVariantContextPromptHash("p", "xx-YY", false), ttsVariantContextPromptHash("p", "en", false));
  EXPECT_NE(ttsVariantContextPromptHash("p", "de-AT", false), ttsVariantContextPromptHash("p", "en", false));
  EXPECT_EQ(ttsVariantContextPromptHash("p", "de-AT", false), ttsVariantContextPromptHash("p", "de-CH", false));
  EXPECT_EQ(normalizeTTSProvider("  "), "default");
}

// Golden hashes: they enter the keys of stored reply texts, so a change here would orphan them.
// The expected values were computed independently (Python's hashlib) from the definitions.
TEST(TTSHashTest, GoldenBytes) {
  EXPECT_EQ(ttsVariantContextPromptHash("  You are a calm co-pilot.\n", "en-US", false),
            "5bef63a01671b27957bd416db748d6545f9ad53915c44d1fa484502313e25636");
  EXPECT_EQ(ttsVariantContextPromptHash("You are a calm co-pilot.", "en", true),
            "f9aaf7dc77247bebd969ad022263d4f3c6ff614308087665174e273dbf189da0");
  EXPECT_EQ(ttsVariantContextPromptHash("You are a calm co-pilot.", "de_AT", false),
            "b50dfd41aa09295011706a876b0270b1f66988e126528e65b074cf0c8d495699");
  EXPECT_EQ(ttsVariantContextPromptHash(" ", "de-DE", false),
            "45bf9bed1590a2f62dcbfe56bb755c53c5cbfbf32bd721e7cecb456449aff6c1");
  // [["b \u003cx\u003e","p\u00261"],["out"]]: sorted, without blanks or repeats, and with
  // "<", ">" and "&" escaped.
  EXPECT_EQ(ttsProducerMembershipHash({"p&1", " b <x> ", "p&1", " "}, {"out"}),
            "8cec5d3c4240d7aadda6cba8cb0fc767830785b835276768464c000c48899ce3");
}

}  // namespace
}  // namespace ombrel::resolver::testing
