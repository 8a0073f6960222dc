#include "engine/stt/offline_stt_config.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::stt {
namespace {

TEST(OfflineSTTConfigTest, PerProcessorFilesThreadsAndTrims) {
  struct Case {
    const char* processor;
    int64_t threads;
    const char* model_type;
    const char* tokens;
    const char* encoder;
    const char* decoder;
    const char* joiner;  // "" for Whisper
    int64_t lead, tail;
  };
  const Case cases[] = {
      {"processor-b", 2, "", "small.en-tokens.txt", "small.en-encoder.int8.onnx",
       "small.en-decoder.int8.onnx", "", 0, 1920},
      {"processor-c", 2, "nemo_transducer", "tokens.txt", "encoder.int8.onnx",
       "decoder.int8.onnx", "joiner.int8.onnx", 0, 0},
      {"processor-d", 1, "", "tiny.en-tokens.txt", "tiny.en-encoder.int8.onnx",
       "tiny.en-decoder.int8.onnx", "", 0, 1920},
      {"processor-e", 2, "nemo_transducer", "tokens.txt", "encoder.int8.onnx",
       "decoder.int8.onnx", "joiner.int8.onnx", 1920, 3840},
      {"candidate-whisper-tiny", 1, "", "tiny-tokens.txt", "tiny-encoder.int8.onnx",
       "tiny-decoder.int8.onnx", "", 0, 1920},
      {"candidate-whisper-base", 2, "", "base-tokens.txt", "base-encoder.int8.onnx",
       "base-decoder.int8.onnx", "", 0, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    OfflineSTTConfig got = offlineSTTConfigForProcessor(c.processor, "/m/p", "fr-CA", false);
    EXPECT_EQ(got.Processor, c.processor);
    EXPECT_EQ(got.Language, "fr");
    EXPECT_EQ(got.ModelDir, "/m/p");
    EXPECT_EQ(got.Provider, "cpu");
    EXPECT_FALSE(got.UseGPU);
    EXPECT_EQ(got.NumThreads, c.threads);
    EXPECT_EQ(got.ModelType, c.model_type);
    EXPECT_EQ(got.Tokens, std::string("/m/p/") + c.tokens);
    const bool whisper = *c.joiner == '\0';
    EXPECT_EQ(got.WhisperEncoder, whisper ? std::string("/m/p/") + c.encoder : "");
    EXPECT_EQ(got.WhisperDecoder, whisper ? std::string("/m/p/") + c.decoder : "");
    EXPECT_EQ(got.TransducerEncoder, whisper ? "" : std::string("/m/p/") + c.encoder);
    EXPECT_EQ(got.TransducerDecoder, whisper ? "" : std::string("/m/p/") + c.decoder);
    EXPECT_EQ(got.TransducerJoiner, whisper ? "" : std::string("/m/p/") + c.joiner);
    EXPECT_EQ(got.TrimLeadSamples, c.lead);
    EXPECT_EQ(got.TrimTailSamples, c.tail);
    EXPECT_EQ(got.MaxBufferedSamples, 320000);
  }
}

TEST(OfflineSTTConfigTest, StreamingAndUnknownProcessors) {
  OfflineSTTConfig a = offlineSTTConfigForProcessor("zipformer-streaming", "/m", "en", true);
  EXPECT_EQ(a.Processor, "processor-a");
  EXPECT_EQ(a.Provider, "cuda");
  EXPECT_TRUE(a.UseGPU);
  EXPECT_EQ(a.NumThreads, 1);
  EXPECT_TRUE(a.Tokens.empty());
  EXPECT_TRUE(a.WhisperEncoder.empty());
  EXPECT_TRUE(a.TransducerEncoder.empty());

  OfflineSTTConfig unknown = offlineSTTConfigForProcessor("Processor-A", "/m", "klingon", false);
  EXPECT_EQ(unknown.Processor, "processor-c");
  EXPECT_EQ(unknown.Language, "en");
  EXPECT_EQ(unknown.ModelType, "nemo_transducer");
}

TEST(OfflineSTTConfigTest, NormalizeFillsGapsAndIsStable) {
  OfflineSTTConfig c;
  c.Processor = "zipformer-streaming";
  c.Language = " DE-at";
  c.NumThreads = -2;
  c.MaxBufferedSamples = 0;
  OfflineSTTConfig once = normalizeOfflineSTTConfig(c);
  EXPECT_EQ(once.Processor, "processor-a");
  EXPECT_EQ(once.Language, "de");
  EXPECT_EQ(once.Provider, "cpu");
  EXPECT_EQ(once.NumThreads, 1);
  EXPECT_EQ(once.MaxBufferedSamples, 320000);
  EXPECT_EQ(normalizeOfflineSTTConfig(once), once);
}

}  // namespace
}  // namespace ombrel::stt
