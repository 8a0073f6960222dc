// The offline recogniser over the real runtime: the synthetic tone-alphabet NeMo transducer
// for "processor-c" and "processor-e", and the Whisper processors' path up to the runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/stt/offline_recognizer.h"
#include "engine/stt/offline_stt.h"
#include "engine/stt/stt_test_support.h"
#include "testing/test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::LogCapture;
using testing::Tones;

class OfflineSherpaTest : public ::testing::Test {
 protected:
  void SetUp() override { models_ = testing::Models(); }

  std::shared_ptr<OfflineSTT> New(const std::string& processor, const std::filesystem::path& dir,
                                  const std::string& language = "en") {
    auto stt = NewOfflineSherpaSTT(
        offlineSTTConfigForProcessor(processor, dir.string(), language, false));
    EXPECT_TRUE(stt.has_value()) << (stt ? "" : stt.error().Message());
    return stt ? *stt : nullptr;
  }

  ombrel::testing::TempDir dir_;
  ombrel::testing::TestModelPaths models_;
};

TEST_F(OfflineSherpaTest, NemoTransducerDecodesExactly) {
  struct Case {
    const char* processor;
    std::filesystem::path dir;
    const char* text;
  };
  const Case cases[] = {
      {"processor-c", models_.nemo_dir, "OPEN THE MAP"},
      {"processor-c", models_.nemo_dir, "LETTERS BOOK"},  // doubled letters stay doubled
      {"processor-e", models_.nemo_multilingual_dir, "HELLO WORLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto stt = New(c.processor, c.dir);
    ASSERT_TRUE(stt);
    ASSERT_FALSE(stt->Start());
    std::vector<int16_t> audio = Tones(dir_.path(), c.text);
    for (size_t at = 0; at < audio.size(); at += 512) {
      stt->FeedSamples(std::span(audio).subspan(at, std::min<size_t>(512, audio.size() - at)));
    }
    engine::STTResult r = stt->GetFinalResult();
    EXPECT_EQ(r.Text, c.text);
    EXPECT_EQ(r.Confidence, 1.0f);
    EXPECT_EQ(stt->GetPartialResult(), "");
    EXPECT_EQ(stt->Diagnostics()["stt_buffer_samples"], "0");
  }
}

// Through the runtime: quiet audio around the speech is cut away (exactly which samples
// remain is checked in offline_stt_test.cpp) and the rest decodes exactly; an all-quiet
// utterance gives nothing.
TEST_F(OfflineSherpaTest, QuietAudioIsTrimmedAndSkipped) {
  auto e = New("processor-e", models_.nemo_multilingual_dir, "es");
  ASSERT_TRUE(e);
  ASSERT_FALSE(e->Start());
  // Two seconds of near silence (within ±399) on both sides of the tones.
  std::vector<int16_t> audio(32000, 0);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>(i % 2 ? 399 : -399);
  std::vector<int16_t> tones = Tones(dir_.path(), "NOVA", 0, 0);
  std::vector<int16_t> utterance = audio;
  utterance.insert(utterance.end(), tones.begin(), tones.end());
  utterance.insert(utterance.end(), audio.begin(), audio.end());
  e->FeedSamples(utterance);
  EXPECT_EQ(e->GetFinalResult().Text, "NOVA");

  // All quiet: processor-c does not run the model at all; the others get nothing to run.
  auto c = New("processor-c", models_.nemo_dir);
  ASSERT_TRUE(c);
  for (auto* stt : {c.get(), e.get()}) {
    ASSERT_FALSE(stt->Start());
    stt->FeedSamples(audio);
    engine::STTResult r = stt->GetFinalResult();
    EXPECT_EQ(r.Text, "");
    EXPECT_EQ(r.Confidence, 0);
  }
  // Nothing fed since Start: empty, confidence 0.
  ASSERT_FALSE(c->Start());
  EXPECT_EQ(c->GetFinalResult().Confidence, 0);
}

// The runtime's pool threads, started when the recogniser is made, run at the lowest priority
// so that they never take the decoding thread's CPU from it; the thread that asked keeps its own.
TEST_F(OfflineSherpaTest, TheRuntimesPoolThreadsYieldToTheDecodingThread) {
  auto threads = [] {
    std::set<long> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      out.insert(std::stol(e.path().filename().string()));
    }
    return out;
  };
  // Helpers a process starts along with its first thread (a sanitiser's background thread)
  // are not the runtime's: one thread started and joined first brings them up before the count.
  std::thread([] {}).join();
  const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const std::set<long> before = threads();
  auto stt = New("processor-c", models_.nemo_dir);
  ASSERT_TRUE(stt);
  size_t started = 0;
  for (long tid : threads()) {
    if (before.count(tid)) continue;
    ++started;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 19) << "thread " << tid;
  }
  EXPECT_GT(started, 0u) << "the runtime started no pool thread: the test sees nothing";
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callerNice);
  ASSERT_FALSE(stt->Start());
  stt->FeedSamples(Tones(dir_.path(), "OPEN THE MAP"));
  EXPECT_EQ(stt->GetFinalResult().Text, "OPEN THE MAP");
}

TEST_F(OfflineSherpaTest, CloseReleasesTheModelForGood) {
  auto stt = New("processor-c", models_.nemo_dir);
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Close());
  ASSERT_FALSE(stt->Start());
  stt->FeedSamples(Tones(dir_.path(), "GO"));
  engine::STTResult r = stt->GetFinalResult();
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_EQ(stt->Diagnostics()["stt_recognizer"], "false");
}

TEST_F(OfflineSherpaTest, RefusesBrokenTransducerFolders) {
  struct Case {
    const char* name;
    const char* file;
    const char* content;  // null removes the file
    const char* error;
  };
  const Case cases[] = {
      {"missing joiner", "joiner.int8.onnx", nullptr, "no such file"},
      {"empty decoder", "decoder.int8.onnx", "", ": empty"},
      {"large-file pointer", "encoder.int8.onnx", "version https://git-lfs.github.com/spec/v1\n",
       "not an ONNX model"},
      {"tokens with a duplicate", "tokens.txt", "A 0\nB 0\n<blk> 1\n", "appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_.path() / c.name;
    std::filesystem::copy(models_.nemo_dir, folder);
    if (!c.content) {
      std::filesystem::remove(folder / c.file);
    } else {
      ombrel::testing::WriteFile(folder / c.file, c.content);
    }
    auto stt = NewOfflineSherpaSTT(
        offlineSTTConfigForProcessor("processor-c", folder.string(), "en", false));
    ASSERT_FALSE(stt.has_value());
    EXPECT_THAT(stt.error().Message(), StartsWith("failed to create offline STT recognizer: "));
    EXPECT_THAT(stt.error().Message(), HasSubstr(c.error));
  }
}

TEST_F(OfflineSherpaTest, WhisperNativeConfiguration) {
  auto n = offlineRecognizerNativeConfig(
      offlineSTTConfigForProcessor("candidate-whisper-base", "/m/w", "pt-PT", false));
  ASSERT_TRUE(n.has_value());
  SherpaOnnxOfflineRecognizerConfig c = n->Native();
  EXPECT_EQ(c.feat_config.sample_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_STREQ(c.model_config.whisper.encoder, "/m/w/base-encoder.int8.onnx");
  EXPECT_STREQ(c.model_config.whisper.decoder, "/m/w/base-decoder.int8.onnx");
  EXPECT_STREQ(c.model_config.whisper.language, "pt");
  EXPECT_STREQ(c.model_config.whisper.task, "transcribe");
  EXPECT_EQ(c.model_config.whisper.tail_paddings, 0);
  EXPECT_EQ(c.model_config.transducer.encoder, nullptr);
  EXPECT_STREQ(c.model_config.tokens, "/m/w/base-tokens.txt");
  EXPECT_EQ(c.model_config.num_threads, 2);
  EXPECT_STREQ(c.model_config.provider, "cpu");
  EXPECT_STREQ(c.model_config.model_type, "");
  EXPECT_STREQ(c.decoding_method, "greedy_search");
  EXPECT_EQ(c.max_active_paths, 4);
  EXPECT_EQ(c.lm_config.model, nullptr);
  EXPECT_EQ(c.hotwords_file, nullptr);
  EXPECT_EQ(c.blank_penalty, 0);
}

TEST_F(OfflineSherpaTest, NemoNativeConfiguration) {
  auto n = offlineRecognizerNativeConfig(
      offlineSTTConfigForProcessor("processor-e", "/m/p", "it", true));
  ASSERT_TRUE(n.has_value());
  SherpaOnnxOfflineRecognizerConfig c = n->Native();
  EXPECT_STREQ(c.model_config.transducer.encoder, "/m/p/encoder.int8.onnx");
  EXPECT_STREQ(c.model_config.transducer.decoder, "/m/p/decoder.int8.onnx");
  EXPECT_STREQ(c.model_config.transducer.joiner, "/m/p/joiner.int8.onnx");
  EXPECT_EQ(c.model_config.whisper.encoder, nullptr);
  EXPECT_STREQ(c.model_config.model_type, "nemo_transducer");
  EXPECT_STREQ(c.model_config.provider, "cuda");
  EXPECT_EQ(c.model_config.num_threads, 2);
}

TEST_F(OfflineSherpaTest, NoModelFamilyIsRefused) {
  auto n = offlineRecognizerNativeConfig(offlineSTTConfigForProcessor("processor-a", "/m", "en",
                                                                      false));
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().Message(), "unsupported offline STT processor \"processor-a\"");
  auto stt = NewOfflineSherpaSTT(offlineSTTConfigForProcessor("processor-a", "/m", "en", false));
  ASSERT_FALSE(stt.has_value());
  EXPECT_EQ(stt.error().Message(), "unsupported offline STT processor \"processor-a\"");
}

// The Whisper folders of the test models hold files that are present but are no models:
// every Whisper processor's path stops cleanly before the runtime, which would end the
// process on them.
TEST_F(OfflineSherpaTest, WhisperFoldersWithUnusableFilesAreRefusedCleanly) {
  struct Case {
    const char* processor;
    const char* folder;
    const char* encoder;
  };
  const Case cases[] = {
      {"processor-b", "sherpa-onnx-whisper-small.en", "small.en-encoder.int8.onnx"},
      {"processor-d", "sherpa-onnx-whisper-tiny.en", "tiny.en-encoder.int8.onnx"},
      {"candidate-whisper-tiny", "sherpa-onnx-whisper-tiny", "tiny-encoder.int8.onnx"},
      {"candidate-whisper-base", "sherpa-onnx-whisper-base", "base-encoder.int8.onnx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    const auto folder = models_.root / "stt" / c.folder;
    LogCapture log;
    auto stt = NewOfflineSherpaSTT(
        offlineSTTConfigForProcessor(c.processor, folder.string(), "en", false));
    ASSERT_FALSE(stt.has_value());
    EXPECT_THAT(stt.error().Message(),
                ::testing::StartsWith("failed to create offline STT recognizer: model file \"" +
                                      (folder / c.encoder).string() + "\": not an ONNX model: "));
    EXPECT_THAT(log.Matching("[STT] model check failed"), ::testing::SizeIs(1));
  }
}

// Where the runtime itself refuses (here: files it cannot find), it returns nothing and the
// error is the plain creation failure.
TEST_F(OfflineSherpaTest, RuntimeRefusalIsReportedAsCreationFailure) {
  for (const char* processor : {"processor-d", "processor-c"}) {
    SCOPED_TRACE(processor);
    auto r = newSherpaOfflineRecognizerUnchecked(
        offlineSTTConfigForProcessor(processor, (dir_.path() / "absent").string(), "en", false));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "failed to create offline STT recognizer");
  }
}

}  // namespace
}  // namespace ombrel::stt
