#include "engine/vad/sherpa_vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/errors/log.h"
#include "sherpa/speech_fixture.h"
#include "sherpa/wave.h"
#include "testing/model_damage.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::vad {
namespace {

using ::testing::HasSubstr;

TEST(SensitivityThresholdTest, MapsTheSettingOntoTheThreshold) {
  struct Case {
    int64_t sensitivity;
    float threshold;
  } cases[] = {
      {-5, 0.99f},   {0, 0.99f},   {10, 0.9f},      {50, 0.5f},      {80, 0.2f},
      {98, 0.02f},   {99, 0.02f},  {100, 0.02f},    {110, 0.01802f}, {125, 0.01505f},
      {150, 0.0101f}, {1000, 0.0101f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(SensitivityThreshold(c.sensitivity), c.threshold) << c.sensitivity;
  }
}

// ---- The rules over a scripted detector ------------------------------------------------------

// What the test controls and sees of the detectors a factory makes.
struct Script {
  bool speech = false;          // what every detector reports
  bool fail_create = false;     // the factory refuses
  bool fail_run = false;        // the model fails on every run
  std::vector<sherpa::VadConfig> created;
  int resets = 0;
  int queued = 0;  // finished segments waiting, in the newest detector
  int64_t fed = 0;                // samples handed to any detector
  std::vector<int64_t> reset_at;  // fed, at each reset
};

class ScriptedDetector final : public SpeechDetector {
 public:
  ScriptedDetector(Script* s, int id) : s_(s), id_(id) {}
  base::Error AcceptWaveform(std::span<const float> samples) override {
    if (s_->fail_run) return base::Error::New("the speech runtime failed: Reshape");
    s_->fed += static_cast<int64_t>(samples.size());
    // A segment finishes when speech stops, as in the runtime.
    if (was_speech_ && !s_->speech) ++s_->queued;
    was_speech_ = s_->speech;
    return {};
  }
  bool Detected() const override { return s_->speech; }
  bool HasFinishedSegments() const override { return s_->queued > 0; }
  void DropFinishedSegments() override { s_->queued = 0; }
  void Reset() override {
    ++s_->resets;
    s_->reset_at.push_back(s_->fed);
    s_->queued = 0;
  }
  int id() const { return id_; }

 private:
  Script* s_;
  int id_;
  bool was_speech_ = false;
};

DetectorFactory ScriptedFactory(Script* s) {
  return [s](const sherpa::VadConfig& c) -> base::Result<std::unique_ptr<SpeechDetector>> {
    if (s->fail_create) return base::Failf("model refused");
    s->created.push_back(c);
    return std::make_unique<ScriptedDetector>(s, static_cast<int>(s->created.size()));
  };
}

struct Edges {
  std::atomic<int> starts{0};
  std::atomic<int> ends{0};
  void Attach(SherpaVAD& v) {
    v.SetOnSpeechStart([this] { ++starts; });
    v.SetOnSpeechEnd([this] { ++ends; });
  }
};

const engine::Samples kBlock(512, 1000);

class SherpaVADTest : public ::testing::Test {
 protected:
  std::unique_ptr<SherpaVAD> Make() {
    auto v = NewSherpaVAD("/models/vad/silero_vad.onnx", ScriptedFactory(&s_));
    EXPECT_TRUE(v.has_value());
    return v ? std::move(*v) : nullptr;
  }
  // Waits for the callbacks by destroying the detector.
  void Finish(std::unique_ptr<SherpaVAD>& v) { v.reset(); }
  Script s_;
  Edges e_;
};

TEST_F(SherpaVADTest, CreatesAReadyDetectorWithTheFixedSettings) {
  auto v = Make();
  ASSERT_EQ(s_.created.size(), 1u);
  const sherpa::VadConfig& c = s_.created[0];
  EXPECT_EQ(c.model, "/models/vad/silero_vad.onnx");
  EXPECT_FLOAT_EQ(c.threshold, 0.5f);
  EXPECT_FLOAT_EQ(c.min_silence_duration, 0.4f);
  EXPECT_FLOAT_EQ(c.min_speech_duration, 0.1f);
  EXPECT_EQ(c.window_size, 512);
  EXPECT_FLOAT_EQ(c.max_speech_duration, 24.0f);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_threads, 1);
  EXPECT_FLOAT_EQ(c.buffer_seconds, 30.0f);
  EXPECT_FLOAT_EQ(v->Threshold(), 0.5f);

  // Processes before any Start; Start keeps the detector it has.
  e_.Attach(*v);
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  EXPECT_FALSE(v->Start());
  EXPECT_EQ(s_.created.size(), 1u);
  EXPECT_TRUE(v->Process(kBlock));
  s_.speech = false;
  EXPECT_FALSE(v->Process(kBlock));
  Finish(v);
  EXPECT_EQ(e_.starts, 1);
  EXPECT_EQ(e_.ends, 1);
}

TEST_F(SherpaVADTest, CreationFailureIsReported) {
  s_.fail_create = true;
  auto v = NewSherpaVAD("/m/silero_vad.onnx", ScriptedFactory(&s_));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(), "failed to create VAD detector");

  s_.fail_create = false;
  auto w = Make();
  EXPECT_FALSE(w->Stop());
  s_.fail_create = true;
  EXPECT_EQ(w->Start().Message(), "failed to create VAD detector");
  s_.speech = true;
  EXPECT_FALSE(w->Process(kBlock));  // still stopped
  s_.fail_create = false;
  EXPECT_FALSE(w->Start());
  EXPECT_TRUE(w->Process(kBlock));
}

// A model that fails while running stops the detector: the speech under way ends, the fault
// is reported once, and nothing more is heard until a Start creates a new detector.
TEST_F(SherpaVADTest, AFailingRunStopsTheDetectorAndIsReportedOnce) {
  auto v = Make();
  e_.Attach(*v);
  std::vector<std::string> faults;
  v->SetOnRuntimeFault([&](const base::Error& err) { faults.push_back(err.Message()); });
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  s_.fail_run = true;
  EXPECT_FALSE(v->Process(kBlock));
  EXPECT_FALSE(v->Process(kBlock));
  EXPECT_EQ(faults, std::vector<std::string>{"the speech runtime failed: Reshape"});
  s_.fail_run = false;
  EXPECT_FALSE(v->Process(kBlock)) << "stopped until started again";
  EXPECT_FALSE(v->Start());
  EXPECT_TRUE(v->Process(kBlock));
  Finish(v);
  EXPECT_EQ(e_.starts, 2);
  EXPECT_EQ(e_.ends, 1);
}

TEST_F(SherpaVADTest, StoppedDetectorHearsNothingUntilStartedAgain) {
  auto v = Make();
  e_.Attach(*v);
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  EXPECT_FALSE(v->Stop());  // no end edge
  EXPECT_FALSE(v->Process(kBlock));
  EXPECT_FALSE(v->Close());
  EXPECT_FALSE(v->Stop());

  // The sensitivity set while stopped applies at the next Start.
  v->SetSensitivity(110);
  EXPECT_EQ(s_.created.size(), 1u);
  EXPECT_FALSE(v->Start());
  ASSERT_EQ(s_.created.size(), 2u);
  EXPECT_FLOAT_EQ(s_.created[1].threshold, 0.01802f);
  EXPECT_TRUE(v->Process(kBlock));  // a fresh start: speech rises again
  Finish(v);
  EXPECT_EQ(e_.starts, 2);
  EXPECT_EQ(e_.ends, 0);
}

TEST_F(SherpaVADTest, UnbrokenSpeechIsBrokenAfter24Seconds) {
  auto v = Make();
  e_.Attach(*v);
  s_.speech = true;
  // 384,000 samples are 750 blocks of 512: the 750th reports no speech and resets.
  for (int i = 1; i < 750; ++i) ASSERT_TRUE(v->Process(kBlock)) << i;
  EXPECT_EQ(s_.resets, 0);
  EXPECT_FALSE(v->Process(kBlock));
  EXPECT_EQ(s_.resets, 1);
  EXPECT_TRUE(v->Process(kBlock));
  Finish(v);
  EXPECT_EQ(e_.starts, 2);
  EXPECT_EQ(e_.ends, 1);
}

// The model starts afresh after 1.5 s without speech, but only at a quiet block: a loud one may
// be the rise of a word the model has not yet called speech.
TEST_F(SherpaVADTest, LongQuietStartsTheModelAfreshAtAQuietBlock) {
  auto v = Make();
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  s_.speech = false;
  const engine::Samples quiet(512, 300), loud(512, 2000);
  // 24,000 samples are 46.9 blocks of 512: the 47th quiet block resets.
  for (int i = 1; i < 47; ++i) ASSERT_FALSE(v->Process(quiet)) << i;
  EXPECT_EQ(s_.resets, 0);
  EXPECT_FALSE(v->Process(loud));
  EXPECT_EQ(s_.resets, 0);
  EXPECT_FALSE(v->Process(quiet));
  EXPECT_EQ(s_.resets, 1);
  // Speech in between starts the count again.
  for (int i = 1; i < 40; ++i) ASSERT_FALSE(v->Process(quiet)) << i;
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  s_.speech = false;
  for (int i = 1; i < 47; ++i) ASSERT_FALSE(v->Process(quiet)) << i;
  EXPECT_EQ(s_.resets, 1);
  EXPECT_FALSE(v->Process(quiet));
  EXPECT_EQ(s_.resets, 2);
  Finish(v);
}

// The fresh start comes at the end of a 512-sample frame, however the audio is cut into
// blocks: the model's later windows, and so its answers, are the same for every delivery.
TEST_F(SherpaVADTest, LongQuietStartsTheModelAfreshAtTheSameSampleWhateverTheBlocks) {
  for (size_t block : {160u, 480u, 512u, 1000u}) {
    SCOPED_TRACE(block);
    Script s;
    auto v = NewSherpaVAD("/models/vad/silero_vad.onnx", ScriptedFactory(&s));
    ASSERT_TRUE(v.has_value());
    const engine::Samples quiet(block, 0);
    // A loud sample in the frame that would reset first (the 47th) moves the reset to the next.
    for (int64_t at = 0; at < 60000; at += static_cast<int64_t>(block)) {
      engine::Samples b = quiet;
      const int64_t loud = 46 * 512 + 100;
      if (loud >= at && loud < at + static_cast<int64_t>(block)) b[loud - at] = 2000;
      ASSERT_FALSE((*v)->Process(b));
    }
    EXPECT_EQ(s.reset_at, (std::vector<int64_t>{48 * 512, 95 * 512}));
  }
}

TEST_F(SherpaVADTest, SensitivityChangeReplacesTheDetectorWithoutAnEndEdge) {
  auto v = Make();
  e_.Attach(*v);
  s_.speech = true;
  EXPECT_TRUE(v->Process(kBlock));
  v->SetSensitivity(80);
  ASSERT_EQ(s_.created.size(), 2u);
  EXPECT_FLOAT_EQ(s_.created[1].threshold, 0.2f);
  EXPECT_FLOAT_EQ(v->Threshold(), 0.2f);
  EXPECT_TRUE(v->Process(kBlock));  // the new detector's speech is a new rising edge

  // A refused replacement keeps the running detector; the stored threshold waits for Start.
  s_.fail_create = true;
  v->SetSensitivity(10);
  EXPECT_FLOAT_EQ(v->Threshold(), 0.9f);
  EXPECT_TRUE(v->Process(kBlock));  // still speaking: no change, no edge
  s_.fail_create = false;
  EXPECT_FALSE(v->Stop());
  EXPECT_FALSE(v->Start());
  EXPECT_FLOAT_EQ(s_.created.back().threshold, 0.9f);
  Finish(v);
  EXPECT_EQ(e_.starts, 2);
  EXPECT_EQ(e_.ends, 0);
}

TEST_F(SherpaVADTest, FinishedSegmentsAreDroppedAsTheyCome) {
  auto v = Make();
  for (int utterance = 0; utterance < 100; ++utterance) {
    s_.speech = true;
    v->Process(kBlock);
    s_.speech = false;
    v->Process(kBlock);
    ASSERT_EQ(s_.queued, 0) << utterance;
  }
}

TEST_F(SherpaVADTest, LogsCreationAndStart) {
  std::vector<std::string> lines;
  base::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  auto v = Make();
  EXPECT_FALSE(v->Stop());
  EXPECT_FALSE(v->Start());
  base::SetLogSink(nullptr);
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_THAT(all, HasSubstr("[VAD] create begin model=\"/models/vad/silero_vad.onnx\""));
  EXPECT_THAT(all, HasSubstr("[VAD] create success model=\"/models/vad/silero_vad.onnx\""));
  EXPECT_THAT(all, HasSubstr("[VAD] start begin model=\"/models/vad/silero_vad.onnx\" "
                             "detector_nil=true"));
  EXPECT_THAT(all, HasSubstr("[VAD] start step=create_detector model="));
  EXPECT_THAT(all, HasSubstr("[VAD] start step=create_detector_done model="));
  EXPECT_THAT(all, HasSubstr("[VAD] start success model="));
}

// ---- A detector built at first use -----------------------------------------------------------

// A start creates its detector and then sets the configured sensitivity before it listens: the
// model is built once, at that threshold, however the first use comes.
TEST_F(SherpaVADTest, ADeferredDetectorIsBuiltOnceAtTheThresholdSetBeforeItsFirstUse) {
  struct Case {
    const char* name;
    std::vector<int64_t> sensitivities;  // set before the first use
    bool startFirst;                     // else the first block comes before any Start
    float threshold;
  } cases[] = {
      {"sensitivity, then start", {65}, true, 0.35f},
      {"two sensitivities, then start", {65, 80}, true, 0.2f},
      {"the same sensitivity twice, then start", {65, 65}, true, 0.35f},
      {"sensitivity, then a block", {80}, false, 0.2f},
      {"a block alone", {}, false, 0.5f},
      {"start alone", {}, true, 0.5f},
  };
  for (const Case& c : cases) {
    Script s;
    auto v = NewDeferredSherpaVAD("/models/vad/silero_vad.onnx", ScriptedFactory(&s));
    for (int64_t sensitivity : c.sensitivities) v->SetSensitivity(sensitivity);
    s.speech = true;
    if (c.startFirst) {
      EXPECT_FALSE(v->Start()) << c.name;
    }
    EXPECT_TRUE(v->Process(kBlock)) << c.name;
    std::set<int64_t> distinct(c.sensitivities.begin(), c.sensitivities.end());
    const size_t superseded = distinct.empty() ? 0 : distinct.size() - 1;
    ASSERT_EQ(s.created.size(), 1 + superseded) << c.name;
    EXPECT_FLOAT_EQ(s.created.back().threshold, c.threshold) << c.name;
    EXPECT_FLOAT_EQ(v->Threshold(), c.threshold) << c.name;
    // Built: a later change replaces the running detector as usual.
    v->SetSensitivity(10);
    EXPECT_EQ(s.created.size(), 2 + superseded) << c.name;
    EXPECT_FLOAT_EQ(s.created.back().threshold, 0.9f) << c.name;
  }
}

TEST_F(SherpaVADTest, ADeferredDetectorTheRuntimeRefusesFailsItsStart) {
  s_.fail_create = true;
  auto v = NewDeferredSherpaVAD("/models/vad/silero_vad.onnx", ScriptedFactory(&s_));
  v->SetSensitivity(65);  // built in the background, and refused
  s_.speech = true;
  base::Error err = v->Start();
  EXPECT_EQ(err.Message(), "failed to create VAD detector");
  EXPECT_FALSE(v->Process(kBlock));  // no detector: no speech
  s_.fail_create = false;
  EXPECT_FALSE(v->Start());
  EXPECT_TRUE(v->Process(kBlock));
  EXPECT_FLOAT_EQ(s_.created.back().threshold, 0.35f);
}

TEST_F(SherpaVADTest, ADeferredDetectorStoppedBeforeItsBuildEndsIsStopped) {
  auto v = NewDeferredSherpaVAD("/models/vad/silero_vad.onnx", ScriptedFactory(&s_));
  v->SetSensitivity(65);
  EXPECT_FALSE(v->Stop());
  s_.speech = true;
  EXPECT_FALSE(v->Process(kBlock));  // stopped: hears nothing until started again
  EXPECT_FALSE(v->Start());
  EXPECT_TRUE(v->Process(kBlock));
  EXPECT_FLOAT_EQ(s_.created.back().threshold, 0.35f);
}

// ---- The real Silero model -------------------------------------------------------------------

// Forwards to a real detector and lets the test look at its queue.
class Spy final : public SpeechDetector {
 public:
  Spy(std::unique_ptr<SpeechDetector> d, int* drops) : d_(std::move(d)), drops_(drops) {}
  base::Error AcceptWaveform(std::span<const float> s) override { return d_->AcceptWaveform(s); }
  bool Detected() const override { return d_->Detected(); }
  bool HasFinishedSegments() const override { return d_->HasFinishedSegments(); }
  void DropFinishedSegments() override {
    ++*drops_;
    d_->DropFinishedSegments();
  }
  void Reset() override { d_->Reset(); }

 private:
  std::unique_ptr<SpeechDetector> d_;
  int* drops_;
};

TEST(SherpaVADSileroTest, MissingModelIsRefusedBeforeTheRuntimeSeesIt) {
  testing::TempDir dir;
  auto v = NewSherpaVAD(dir / "vad/silero_vad.onnx");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(), "failed to create VAD detector");
}

// A damaged model (here the first 100,000 bytes of the real one) is the same creation
// failure, never the end of the process.
TEST(SherpaVADSileroTest, ADamagedModelIsACreationFailure) {
  testing::TempDir dir;
  const auto model = dir / "silero_vad.onnx";
  ASSERT_TRUE(testing::DamageFile(testing::SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx",
                                  model, testing::Cut(100000)));
  auto v = NewSherpaVAD(model);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(), "failed to create VAD detector");
}

TEST(SherpaVADSileroTest, MarksEachUtteranceOnceAndKeepsNoSegments) {
  testing::TestModelPaths m;
  ASSERT_TRUE(testing::GetTestModels(&m));
  testing::TempDir dir;
  testing::SpeechFile speech;
  ASSERT_TRUE(testing::MakeSpeech(dir.path(), testing::TwoPhrases(), &speech));
  auto wave = sherpa::ReadWave(speech.wav);
  ASSERT_TRUE(wave.has_value());
  std::vector<int16_t> pcm;
  for (float f : wave->samples) pcm.push_back(static_cast<int16_t>(f * 32768.0f));

  Spy* spy = nullptr;
  int drops = 0;
  DetectorFactory real = SherpaDetectorFactory();
  auto v = NewSherpaVAD(m.vad_model, [&](const sherpa::VadConfig& c)
                                         -> base::Result<std::unique_ptr<SpeechDetector>> {
    auto d = TRY(real(c));
    auto s = std::make_unique<Spy>(std::move(d), &drops);
    spy = s.get();
    return s;
  });
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  Edges edges;
  edges.Attach(**v);

  // The two phrases five times over: ten utterances, each its own segment in the runtime.
  constexpr int kPasses = 5;
  std::vector<testing::SpanMs> heard;
  int64_t at = 0;
  bool speaking = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (size_t i = 0; i + 512 <= pcm.size(); i += 512, at += 512) {
      bool now = (*v)->Process(engine::SampleSpan(pcm.data() + i, 512));
      if (now && !speaking) heard.push_back({at * 1000 / 16000, 0});
      if (!now && speaking) heard.back().end_ms = at * 1000 / 16000;
      speaking = now;
      ASSERT_FALSE(spy->HasFinishedSegments()) << "a finished segment was kept";
    }
  }
  EXPECT_FALSE(speaking);
  v->reset();
  EXPECT_EQ(edges.starts, 2 * kPasses);
  EXPECT_EQ(edges.ends, 2 * kPasses);
  EXPECT_EQ(drops, 2 * kPasses);
  // The first pass's speaking spans lie on the phrases.
  ASSERT_EQ(heard.size(), static_cast<size_t>(2 * kPasses));
  std::vector<testing::SpanMs> first(heard.begin(), heard.begin() + 2);
  EXPECT_TRUE(testing::SegmentsMatchSpans(first, speech.spans));
}

}  // namespace
}  // namespace ombrel::vad
