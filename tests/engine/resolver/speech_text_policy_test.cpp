// The resolve policy fences the speech texts the resolver reads and writes for an owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "private_files_test_support.h"
#include "resolver_test_support.h"

namespace ombrel::resolver::testing {
namespace {

using ::testing::ElementsAre;

class SpeechTextPolicyTest : public PrivateFilesTest {
 protected:
  void SetUp() override {
    tts_ = std::make_shared<SimpleTTSTextCache>(Files());
    FastTrackResolverOptions o;
    o.clock = &clock_;
    resolver_ = NewFastTrackResolver(nullptr, nullptr, tts_, o);
    resolver_->SetResolvePolicy("in-1", "out-1", {"p1"}, {"p1"});
  }
  void TearDown() override { (void)resolver_->Close(); }

  base::Error Write(const std::string& output_policy, const std::string& text) {
    return resolver_->CacheTTSVariantsForOwner(kOwner.accountID, kOwner.profileID, "gear", "pers",
                                               "game", "", "piper", "en-US", "in-1", output_policy,
                                               {"p1"}, {"p1"}, {text});
  }
  std::vector<std::string> Read() {
    return resolver_->CachedTTSVariantsForOwner(kOwner.accountID, kOwner.profileID, "gear", "pers",
                                                "game", "", "piper", "en-US")
        .value();
  }

  std::shared_ptr<SimpleTTSTextCache> tts_;
  std::shared_ptr<FastTrackResolver> resolver_;
};

TEST_F(SpeechTextPolicyTest, TextsAreReadOnlyUnderThePolicyTheyWereProducedUnder) {
  ASSERT_FALSE(Write("out-1", "Gear down"));
  EXPECT_THAT(Read(), ElementsAre("Gear down"));
  resolver_->SetResolvePolicy("in-1", "out-2", {"p1"}, {"p1"});
  EXPECT_TRUE(Read().empty());
  resolver_->SetResolvePolicy("in-1", "out-1", {" p1 ", ""}, {"p1", "p1"});
  EXPECT_THAT(Read(), ElementsAre("Gear down")) << "the same policy in another spelling";
  resolver_->SetResolvePolicy("", "", {}, {});
  EXPECT_TRUE(Read().empty());
}

TEST_F(SpeechTextPolicyTest, OwnerWritesNeedBothIDsAndScopeWritesAVariant) {
  EXPECT_EQ(resolver_->CacheTTSVariantsForOwner("acct", " ", "gear", "", "", "", "", "", "in-1",
                                                "out-1", {"p1"}, {"p1"}, {"x"})
                .Message(),
            "cache profile ID required");
  EXPECT_EQ(resolver_->CacheTTSVariantsForOwner(" ", "prof", "gear", "", "", "", "", "", "in-1",
                                                "out-1", {"p1"}, {"p1"}, {"x"})
                .Message(),
            "cache account ID required");
  EXPECT_EQ(resolver_->CacheTTSForScope(kOwner, "gear", {}, {}).Message(),
            "private TTS cache variants required");
  EXPECT_EQ(resolver_->CacheTTSForScope({"", ""}, "gear", {}, {"x"}).Message(),
            "valid private TTS cache owner scope required");
  // Without a loaded owner the context operations store nothing and report nothing.
  resolver_->CacheTTSVariantsForContext("gear", "pers", "game", "", "piper", "en-US", "in-1",
                                        "out-1", {"p1"}, {"p1"}, {"x"});
  EXPECT_TRUE(Read().empty());
}

}  // namespace
}  // namespace ombrel::resolver::testing
