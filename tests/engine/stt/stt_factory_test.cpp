#include "engine/stt/stt_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/stt/offline_stt.h"
#include "engine/stt/sherpa_stt.h"
#include "engine/stt/stt_test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::HasSubstr;
using testing::FakeEnv;

class STTFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { models_ = testing::Models(); }
  ombrel::testing::TestModelPaths models_;
};

TEST_F(STTFactoryTest, RefusesLanguagesBeforeLoadingAnything) {
  struct Case {
    const char* processor;
    const char* language;
    const char* error;
  };
  const Case cases[] = {
      {"processor-b", "fr-FR", "processor-b does not support French speech recognition"},
      {"processor-c", "fr", "processor-c does not support French speech recognition"},
      {"processor-d", "pt", "processor-d does not support Brazilian Portuguese speech recognition"},
      {"zipformer-streaming", "DE", "processor-a does not support German speech recognition"},
      {"no-such-processor", "it", "processor-c does not support Italian speech recognition"},
      {"processor-e", "klingon", "unsupported speech language \"klingon\""},
      {"processor-c", "", "unsupported speech language \"\""},
      {"processor-a", " eng ", "unsupported speech language \" eng \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.processor) + " " + c.language);
    // The folder does not exist: the refusal comes first.
    auto stt = NewSTTForProcessor(c.processor, "/nonexistent", c.language, false, FakeEnv({}));
    ASSERT_FALSE(stt.has_value());
    EXPECT_EQ(stt.error().Message(), c.error);
  }
}

TEST_F(STTFactoryTest, BuildsTheRecogniserOfTheProcessor) {
  auto a = NewSTTForProcessor("processor-a", models_.streaming_dir.string(), "en-US", false,
                              FakeEnv({}));
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_NE(std::dynamic_pointer_cast<SherpaSTT>(*a), nullptr);

  auto unknown =
      NewSTTForProcessor("whatever", models_.nemo_dir.string(), "en", false, FakeEnv({}));
  ASSERT_TRUE(unknown.has_value()) << unknown.error().Message();
  auto offline = std::dynamic_pointer_cast<OfflineSTT>(*unknown);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->config().Processor, "processor-c");
}

TEST_F(STTFactoryTest, PicksTheProcessorByModelFolderName) {
  auto e = NewSTTForModelDir(models_.nemo_multilingual_dir.string() + "/", "es", false,
                             FakeEnv({}));
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  auto offline = std::dynamic_pointer_cast<OfflineSTT>(*e);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->config().Processor, "processor-e");
  EXPECT_EQ(offline->config().Language, "es");

  auto a = NewSTTForModelDir(models_.streaming_dir.string(), "en", false, FakeEnv({}));
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_NE(std::dynamic_pointer_cast<SherpaSTT>(*a), nullptr);

  auto de = NewSTTForModelDir(models_.streaming_dir.string(), "de", false, FakeEnv({}));
  ASSERT_FALSE(de.has_value());
  EXPECT_EQ(de.error().Message(), "processor-a does not support German speech recognition");

  auto none = NewSTTForModelDir("/models/stt/my-model/", "en", false, FakeEnv({}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "unsupported STT model directory \"my-model\"");
}

TEST_F(STTFactoryTest, PassesCreationErrorsOn) {
  auto a = NewSTTForProcessor("processor-a", models_.nemo_dir.string(), "en", false, FakeEnv({}));
  ASSERT_FALSE(a.has_value());
  EXPECT_THAT(a.error().Message(), HasSubstr("failed to create STT recognizer: model file"));

  auto d = NewSTTForProcessor("processor-d", models_.whisper_dir.string(), "en", false,
                              FakeEnv({}));
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().Message(), HasSubstr("failed to create offline STT recognizer: "));
  EXPECT_THAT(d.error().Message(), HasSubstr("not an ONNX model"));
}

}  // namespace
}  // namespace ombrel::stt
