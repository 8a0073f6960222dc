// SherpaKWS up to the point where the speech runtime would be asked: wake words, keyword lines,
// errors and the state left behind. The model folder here holds only the text files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/kws/keyword_text.h"
#include "engine/kws/sherpa_kws.h"
#include "testing/test_support.h"

namespace ombrel::kws {
namespace {

class SherpaKWSSetupTest : public ::testing::Test {
 protected:
  SherpaKWSSetupTest() {
    testing::WriteFile(dir_ / kPhoneDictFile, "HEY H E Y\nJARVIS J A R V I S\nCOMPUTER C O M P U T E R\n");
    std::string tokens = "<blk> 0\n";
    for (char c = 'A'; c <= 'Z'; ++c) tokens += fmt::format("{} {}\n", c, c - 'A' + 1);
    testing::WriteFile(dir_ / kTokensFile, tokens);
  }
  std::shared_ptr<SherpaKWS> New() { return NewSherpaKWS(dir_.path()).value(); }

  testing::TempDir dir_;
};

TEST_F(SherpaKWSSetupTest, KeywordListIsSystemLineThenProfileLine) {
  auto kws = New();
  EXPECT_EQ(kws->KeywordList("hey jarvis", "").value(), "H E Y J A R V I S @HEY_JARVIS");
  EXPECT_EQ(kws->KeywordList("hey jarvis", "computer").value(),
            "H E Y J A R V I S @HEY_JARVIS\nC O M P U T E R @COMPUTER");
  EXPECT_EQ(kws->KeywordList("", "Computer").value(), "C O M P U T E R @COMPUTER");
  EXPECT_EQ(kws->KeywordList("HEY   JARVIS", "").value(), kws->KeywordList("hey jarvis", "").value());
}

TEST_F(SherpaKWSSetupTest, SetKeywordsErrorsLeaveNoSpotter) {
  auto kws = New();
  base::Error e = kws->SetKeywords("hey bob", "computer");
  EXPECT_EQ(e.Message(), R"(system keyword "hey bob": word "bob" not found in phone dictionary)");
  EXPECT_TRUE(base::Is(e, WordNotInPhoneDictionary()));
  e = kws->SetKeywords("hey jarvis", "hal");
  EXPECT_EQ(e.Message(), R"(profile keyword "hal": word "hal" not found in phone dictionary)");
  EXPECT_TRUE(base::Is(kws->SetKeywords("", ""), NoKeywordsProvided()));
  EXPECT_EQ(kws->SetKeywords("", "").Message(), "no keywords provided");
  EXPECT_FALSE(kws->HasSpotter());
  EXPECT_EQ(kws->Process(engine::Samples(1600)), "");
}

TEST_F(SherpaKWSSetupTest, WithoutAPhoneDictionaryTheFirstSetKeywordsFails) {
  testing::TempDir empty;
  auto kws = NewSherpaKWS(empty.path());
  ASSERT_TRUE(kws);
  base::Error e = (*kws)->SetKeywords("hey jarvis", "");
  EXPECT_TRUE(base::Is(e, PhoneDictNotLoaded()));
  EXPECT_EQ(e.Message(), "phone dictionary not loaded — cannot convert keywords to phonemes");
}

TEST_F(SherpaKWSSetupTest, MissingModelFilesFailCreation) {
  // Every token is known; the model files are absent.
  auto kws = New();
  EXPECT_TRUE(base::Is(kws->SetKeywords("hey", ""), SpotterCreateFailed()));
  EXPECT_EQ(kws->SetKeywords("hey", "").Message(),
            "failed to create keyword spotter (invalid keyword format or missing model files)");
  // Empty model files are refused too (the runtime would end the process on them).
  for (const char* f : {kEncoderFile, kDecoderFile, kJoinerFile}) testing::WriteFile(dir_ / f, "");
  EXPECT_TRUE(base::Is(kws->SetKeywords("hey", ""), SpotterCreateFailed()));
  EXPECT_FALSE(kws->HasSpotter());
}

TEST_F(SherpaKWSSetupTest, LifecycleWithoutASpotter) {
  auto kws = New();
  base::Error e = kws->Start();
  EXPECT_TRUE(base::Is(e, SpotterNotInitialized()));
  EXPECT_EQ(e.Message(),
            "keyword spotter not initialized — call SetKeywords or SetCompiledKeywords first");
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(kws->Stop());
    EXPECT_FALSE(kws->Close());
  }
  EXPECT_FALSE(kws->SetCompiledKeywords(""));
  EXPECT_FALSE(kws->SetCompiledKeywords((dir_ / "missing.txt").string()));
  EXPECT_FALSE(kws->HasSpotter());
}

TEST_F(SherpaKWSSetupTest, SensitivitySetsTheThresholdForLaterSpotters) {
  auto kws = New();
  EXPECT_FLOAT_EQ(kws->Threshold(), 0.25f);
  kws->SetSensitivity(100);
  EXPECT_FLOAT_EQ(kws->Threshold(), 0.01f);
}

TEST(KWSSensitivityTest, ThresholdFromSensitivity) {
  EXPECT_FLOAT_EQ(ThresholdForSensitivity(0), 0.5f);
  EXPECT_FLOAT_EQ(ThresholdForSensitivity(50), 0.255f);
  EXPECT_FLOAT_EQ(ThresholdForSensitivity(100), 0.01f);
  EXPECT_FLOAT_EQ(ThresholdForSensitivity(1000), 0.01f);
  EXPECT_FLOAT_EQ(ThresholdForSensitivity(-10), 0.549f);
}

}  // namespace
}  // namespace ombrel::kws
