#include "engine/stt/online_config.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/stt/hotwords.h"
#include "engine/stt/stt_test_support.h"

namespace ombrel::stt {
namespace {

using testing::FakeEnv;

TEST(OnlineConfigTest, NativeConfigurationFromFolderAndDefaults) {
  OnlineRecognizerConfig config = newOnlineRecognizerConfig("/m/zip", false, FakeEnv({}));
  SherpaOnnxOnlineRecognizerConfig c = config.Native();
  EXPECT_EQ(c.feat_config.sample_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_STREQ(c.model_config.transducer.encoder, "/m/zip/encoder-epoch-99-avg-1.onnx");
  EXPECT_STREQ(c.model_config.transducer.decoder, "/m/zip/decoder-epoch-99-avg-1.onnx");
  EXPECT_STREQ(c.model_config.transducer.joiner, "/m/zip/joiner-epoch-99-avg-1.onnx");
  EXPECT_STREQ(c.model_config.tokens, "/m/zip/tokens.txt");
  EXPECT_EQ(c.model_config.num_threads, 1);
  EXPECT_STREQ(c.model_config.provider, "cpu");
  EXPECT_EQ(c.model_config.debug, 0);
  EXPECT_EQ(c.model_config.model_type, nullptr);  // left to the runtime's detection
  EXPECT_STREQ(c.decoding_method, "modified_beam_search");
  EXPECT_EQ(c.max_active_paths, 4);
  EXPECT_EQ(c.enable_endpoint, 1);
  EXPECT_FLOAT_EQ(c.rule1_min_trailing_silence, 2.4f);
  EXPECT_FLOAT_EQ(c.rule2_min_trailing_silence, 1.2f);
  EXPECT_FLOAT_EQ(c.rule3_min_utterance_length, 300);
  EXPECT_EQ(c.hotwords_buf, nullptr);
  EXPECT_EQ(c.hotwords_buf_size, 0);
  EXPECT_EQ(c.hotwords_score, 0);
  EXPECT_EQ(c.hotwords_file, nullptr);
  EXPECT_EQ(c.blank_penalty, 0);
}

TEST(OnlineConfigTest, GpuAndHotwords) {
  OnlineRecognizerConfig config = newOnlineRecognizerConfig(
      "dir", true, FakeEnv({{kEnvEnableHotwords, "1"}, {kEnvBlankPenalty, "0.25"}}));
  SherpaOnnxOnlineRecognizerConfig c = config.Native();
  EXPECT_STREQ(c.model_config.provider, "cuda");
  const std::string want = BuiltinHotwordsText();
  ASSERT_NE(c.hotwords_buf, nullptr);
  EXPECT_EQ(std::string(c.hotwords_buf, static_cast<size_t>(c.hotwords_buf_size)), want);
  EXPECT_EQ(c.hotwords_score, 2.0f);
  EXPECT_EQ(c.blank_penalty, 0.25f);
}

TEST(HotwordsTest, SeventeenLinesInOrderWithoutTrailingNewline) {
  const std::string text = BuiltinHotwordsText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_TRUE(text.starts_with("▁ SH I E L D\n▁ SH I E L D S\n"));
  EXPECT_TRUE(text.ends_with("\n▁ T O GG LE ▁ L A ND ING ▁ G E AR"));
  EXPECT_NE(text.find("\n▁LO W ER ▁ L A ND ING ▁ G E AR\n"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::stt
