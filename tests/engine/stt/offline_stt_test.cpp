// OfflineSTT's buffering, trimming and lifecycle, over a recording stand-in for the native
// recogniser (the native path itself is tested with real models elsewhere).
#include "engine/stt/offline_stt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/interfaces/capabilities.h"

namespace ombrel::stt {
namespace {

using ::testing::IsEmpty;

// Records what it was asked to recognise and answers "heard N".
class RecordingRecognizer : public offlineRecognizer {
 public:
  base::Result<engine::STTResult> Recognize(std::span<const int16_t> samples) override {
    std::unique_lock lock(mu_);
    calls_.emplace_back(samples.begin(), samples.end());
    running_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    running_ = false;
    if (fail_) return base::Failf("speech recognition failed: the speech runtime failed: Reshape");
    return engine::STTResult{"heard " + std::to_string(samples.size()), 1.0f};
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return {};
  }

  std::vector<std::vector<int16_t>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Recognize blocks from the next call until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void WaitRunning() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<int16_t>> calls_;
  bool hold_ = false, running_ = false, closed_ = false;

 public:
  std::atomic<bool> fail_ = false;  // every recognition fails, as a model that loads but cannot run
};

struct Fixture {
  explicit Fixture(const std::string& processor)
      : recognizer(std::make_shared<RecordingRecognizer>()),
        stt(offlineSTTConfigForProcessor(processor, "/m", "en", false), recognizer) {}
  std::shared_ptr<RecordingRecognizer> recognizer;
  OfflineSTT stt;
};

std::vector<int16_t> Quiet(size_t n) { return std::vector<int16_t>(n, 399); }

TEST(OfflineSTTTest, EnglishTransducerSkipsAllQuietUtterancesAndTakesTheRestWhole) {
  Fixture f("processor-c");
  ASSERT_FALSE(f.stt.Start());
  std::vector<int16_t> quiet = Quiet(8000);
  quiet[10] = -399;
  f.stt.FeedSamples(quiet);
  engine::STTResult r = f.stt.GetFinalResult();
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_THAT(f.recognizer->calls(), IsEmpty());

  std::vector<int16_t> one = Quiet(8000);
  one[4000] = 400;
  f.stt.FeedSamples(one);
  r = f.stt.GetFinalResult();
  EXPECT_EQ(r.Text, "heard 8000");
  EXPECT_EQ(r.Confidence, 1.0f);
  ASSERT_EQ(f.recognizer->calls().size(), 1u);
  EXPECT_EQ(f.recognizer->calls()[0], one);
}

// A model that fails while running is released at its first failure, which is reported once;
// later utterances give empty results without running it.
TEST(OfflineSTTTest, AFailedRecognitionReleasesTheModelAndIsReportedOnce) {
  Fixture f("processor-e");
  std::vector<std::string> faults;
  f.stt.SetOnRuntimeFault([&](const base::Error& err) { faults.push_back(err.Message()); });
  ASSERT_FALSE(f.stt.Start());
  f.recognizer->fail_ = true;
  const std::vector<int16_t> loud(8000, 1000);
  f.stt.FeedSamples(loud);
  EXPECT_EQ(f.stt.GetFinalResult().Text, "");
  EXPECT_TRUE(f.recognizer->closed());
  EXPECT_EQ(f.stt.Diagnostics()["stt_recognizer"], "false");
  f.stt.FeedSamples(loud);
  EXPECT_EQ(f.stt.GetFinalResult().Text, "");
  EXPECT_EQ(f.recognizer->calls().size(), 1u);
  EXPECT_EQ(faults, std::vector<std::string>{
                        "speech recognition failed: the speech runtime failed: Reshape"});
}

TEST(OfflineSTTTest, OtherProcessorsRecogniseTheTrimmedUtterance) {
  struct Case {
    const char* processor;
    size_t start, end;
  };
  // Loud samples at 5000..9000 of 20,000.
  const Case cases[] = {{"processor-e", 3080, 12841}, {"processor-b", 5000, 10921},
                        {"candidate-whisper-tiny", 5000, 10921}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    Fixture f(c.processor);
    ASSERT_FALSE(f.stt.Start());
    std::vector<int16_t> in = Quiet(20000);
    for (size_t i = 5000; i <= 9000; ++i) in[i] = static_cast<int16_t>(i % 2 ? 1000 : -1000);
    // In pieces, as the pipeline feeds it.
    for (size_t at = 0; at < in.size(); at += 512) {
      f.stt.FeedSamples(std::span(in).subspan(at, std::min<size_t>(512, in.size() - at)));
    }
    EXPECT_EQ(f.stt.GetFinalResult().Text, "heard " + std::to_string(c.end - c.start));
    ASSERT_EQ(f.recognizer->calls().size(), 1u);
    EXPECT_EQ(f.recognizer->calls()[0],
              std::vector<int16_t>(in.begin() + static_cast<long>(c.start),
                                   in.begin() + static_cast<long>(c.end)));
  }
}

TEST(OfflineSTTTest, BufferLimitTruncatesUntilResetStopOrStart) {
  Fixture f("processor-e");
  ASSERT_FALSE(f.stt.Start());
  std::vector<int16_t> second(16000, 1000);
  for (int i = 0; i < 25; ++i) f.stt.FeedSamples(second);
  auto d = f.stt.Diagnostics();
  EXPECT_EQ(d["stt_buffer_samples"], "320000");
  EXPECT_EQ(d["stt_buffer_truncated"], "true");
  EXPECT_EQ(f.stt.GetFinalResult().Text, "heard 320000");
  d = f.stt.Diagnostics();
  EXPECT_EQ(d["stt_buffer_samples"], "0");
  EXPECT_EQ(d["stt_buffer_truncated"], "true");  // still, after the result
  f.stt.Reset();
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_truncated"], "false");

  // A block that only partly fits: its head is kept.
  for (int i = 0; i < 19; ++i) f.stt.FeedSamples(second);
  std::vector<int16_t> big(32000, 2000);
  f.stt.FeedSamples(big);
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "320000");
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_truncated"], "true");
  ASSERT_FALSE(f.stt.Stop());
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_truncated"], "false");
}

TEST(OfflineSTTTest, LifecycleAndDiagnostics) {
  Fixture f("processor-e");
  std::vector<int16_t> loud(4000, 1000);
  f.stt.FeedSamples(loud);  // before Start: dropped
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "0");
  ASSERT_FALSE(f.stt.Start());
  engine::STTResult r = f.stt.GetFinalResult();
  EXPECT_EQ(r.Text, "heard 0");  // nothing buffered: the recogniser answers for empty audio
  f.stt.FeedSamples(loud);
  EXPECT_EQ(f.stt.GetPartialResult(), "");
  EXPECT_EQ(f.stt.Diagnostics(),
            (std::map<std::string, std::string>{
                {"stt_provider", "sherpa-onnx"},
                {"stt_mode", "offline-batch"},
                {"stt_processor", "processor-e"},
                {"stt_buffer_samples", "4000"},
                {"stt_buffer_limit_samples", "320000"},
                {"stt_buffer_truncated", "false"},
                {"stt_recognizer", "true"},
                {"stt_use_gpu", "false"},
            }));
  f.stt.Reset();
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "0");
  f.stt.FeedSamples(loud);  // Reset keeps it started
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "4000");
  ASSERT_FALSE(f.stt.Stop());
  f.stt.FeedSamples(loud);
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "0");

  ASSERT_FALSE(f.stt.Start());
  ASSERT_FALSE(f.stt.Close());
  EXPECT_TRUE(f.recognizer->closed());
  EXPECT_EQ(f.stt.Diagnostics()["stt_recognizer"], "false");
  ASSERT_FALSE(f.stt.Start());  // allowed, but nothing is recognised any more
  f.stt.FeedSamples(loud);
  r = f.stt.GetFinalResult();
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Confidence, 0);
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "0");
}

TEST(OfflineSTTTest, DiagnosticsCapabilityIsVisibleToThePipeline) {
  auto stt = std::make_shared<OfflineSTT>(
      offlineSTTConfigForProcessor("processor-d", "/m", "en", true),
      std::make_shared<RecordingRecognizer>());
  std::shared_ptr<engine::STTEngine> engine = stt;
  auto d = engine::SttDiagnosticsOf(engine);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->at("stt_processor"), "processor-d");
  EXPECT_EQ(d->at("stt_use_gpu"), "true");
}

// Recognition runs outside the lock: the next utterance is buffered meanwhile.
TEST(OfflineSTTTest, RecognitionRunsOutsideTheLock) {
  Fixture f("processor-e");
  ASSERT_FALSE(f.stt.Start());
  std::vector<int16_t> loud(1000, 1000);
  f.stt.FeedSamples(loud);
  f.recognizer->Hold();
  auto result = std::async(std::launch::async, [&] { return f.stt.GetFinalResult(); });
  f.recognizer->WaitRunning();
  f.stt.FeedSamples(loud);
  f.stt.FeedSamples(loud);
  EXPECT_EQ(f.stt.Diagnostics()["stt_buffer_samples"], "2000");
  f.recognizer->Release();
  EXPECT_EQ(result.get().Text, "heard 1000");
}

}  // namespace
}  // namespace ombrel::stt
