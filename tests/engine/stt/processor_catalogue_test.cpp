#include "engine/stt/processor_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::stt {
namespace {

using ::testing::ElementsAre;

TEST(ProcessorCatalogueTest, IDsResolveExactlyWithOneAlias) {
  struct Case {
    std::string given, resolved;
  } cases[] = {
      {"processor-a", "processor-a"},
      {"processor-e", "processor-e"},
      {"candidate-whisper-tiny", "candidate-whisper-tiny"},
      {"candidate-whisper-base", "candidate-whisper-base"},
      {"zipformer-streaming", "processor-a"},
      {"Processor-A", "processor-c"},
      {" processor-a", "processor-c"},
      {"whisper", "processor-c"},
      {"", "processor-c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveProcessorID(c.given), c.resolved) << c.given;
    EXPECT_EQ(mustProcessorConfig(c.given).ID, c.resolved) << c.given;
  }
}

// Settings name only the public processors: a candidate, reachable by ID in the table, is no
// setting and reads as the default.
TEST(ProcessorCatalogueTest, SettingsCanonicaliseToPublicProcessors) {
  struct Case {
    std::string given, canonical;
  } cases[] = {
      {"processor-a", "processor-a"}, {"processor-b", "processor-b"},
      {"processor-c", "processor-c"}, {"processor-d", "processor-d"},
      {"processor-e", "processor-e"}, {"zipformer-streaming", "processor-a"},
      {"candidate-whisper-tiny", "processor-c"}, {"Processor-B", "processor-c"},
      {" processor-b", "processor-c"}, {"", "processor-c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeProcessorID(c.given), c.canonical) << c.given;
    // The recogniser that runs: the setting's processor, or the streaming one in performance mode.
    EXPECT_EQ(EffectiveProcessorID(c.given, false), c.canonical) << c.given;
    EXPECT_EQ(EffectiveProcessorID(c.given, true), "processor-a") << c.given;
  }
}

TEST(ProcessorCatalogueTest, DefaultsPerLanguage) {
  for (const char* tag : {"en", "en-GB", "EN", "", "klingon", "zh-CN"}) {
    EXPECT_EQ(DefaultProcessorForLanguage(tag), "processor-c") << tag;
  }
  for (const char* tag : {"fr-FR", "pt", "de", "es", "it-IT"}) {
    EXPECT_EQ(DefaultProcessorForLanguage(tag), "processor-e") << tag;
  }
}

TEST(ProcessorCatalogueTest, LanguagesByResolvedProcessor) {
  struct Case {
    std::string processor, tag;
    bool supported;
  } cases[] = {
      {"processor-e", "it-IT", true},       {"candidate-whisper-base", "pt", true},
      {"processor-b", "fr", false},         {"zipformer-streaming", "en-US", true},
      {"no-such-processor", "fr", false},   {"no-such-processor", "en", true},
      {"processor-a", "de", false},         {"candidate-whisper-tiny", "DE-at", true},
      {"processor-e", "klingon", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SupportsLanguage(c.processor, c.tag), c.supported) << c.processor << " " << c.tag;
  }
}

TEST(ProcessorCatalogueTest, ModelFolderNamesMatchExactly) {
  EXPECT_EQ(ProcessorForModelDirName("/opt/models/stt/sherpa-onnx-whisper-tiny"),
            "candidate-whisper-tiny");
  EXPECT_EQ(ProcessorForModelDirName("C:\\models\\stt\\sherpa-onnx-whisper-tiny.en\\"),
            "processor-d");
  EXPECT_EQ(ProcessorForModelDirName("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8//"),
            "processor-e");
  EXPECT_EQ(ProcessorForModelDirName("models/sherpa-onnx-streaming-zipformer-en-20M-2023-02-17"),
            "processor-a");
  EXPECT_EQ(ProcessorForModelDirName("/m/Sherpa-Onnx-Whisper-Tiny"), "");
  EXPECT_EQ(ProcessorForModelDirName("/m/sherpa-onnx-whisper-tiny-old"), "");
  EXPECT_EQ(ProcessorForModelDirName(""), "");
  EXPECT_EQ(ProcessorForModelDirName("/"), "");
}

TEST(ProcessorCatalogueTest, SupportedProcessorsAndTheirEntries) {
  std::vector<std::string> ids;
  std::vector<bool> streaming;
  for (const auto& p : SupportedProcessors()) {
    ids.push_back(p.ID);
    streaming.push_back(p.Streaming);
  }
  EXPECT_THAT(ids, ElementsAre("processor-a", "processor-b", "processor-c", "processor-d",
                               "processor-e"));
  EXPECT_THAT(streaming, ElementsAre(true, false, false, false, false));

  ProcessorConfig b = mustProcessorConfig("processor-b");
  EXPECT_EQ(b.ModelDirName, "sherpa-onnx-whisper-small.en");
  EXPECT_THAT(b.RequiredFiles, ElementsAre("small.en-encoder.int8.onnx",
                                           "small.en-decoder.int8.onnx", "small.en-tokens.txt"));
  EXPECT_THAT(mustProcessorConfig("processor-e").Languages,
              ElementsAre("en", "fr", "es", "de", "it", "pt"));
  EXPECT_THAT(mustProcessorConfig("processor-c").RequiredFiles,
              ElementsAre("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                          "tokens.txt"));

  // Results are copies: changing one leaves the table alone.
  ProcessorConfig e = mustProcessorConfig("processor-e");
  e.Languages.clear();
  e.RequiredFiles.push_back("extra");
  EXPECT_EQ(mustProcessorConfig("processor-e").Languages.size(), 6u);
  EXPECT_EQ(mustProcessorConfig("processor-e").RequiredFiles.size(), 4u);
}

}  // namespace
}  // namespace ombrel::stt
