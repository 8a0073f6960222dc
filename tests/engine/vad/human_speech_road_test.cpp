// The listening front end on recorded human voices: the real Silero detector in the engine's
// voice-activity road and push-to-talk road, over the studio prompts of the asterisk sound set
// (8 kHz, brought to 16 kHz by sox) and pocketsphinx's recordings of other speakers, each
// between stretches of silence. A spoken prompt must give exactly one recording that opens no
// earlier than 150 ms before its first word, holds all of its words, and ends within the
// configured silence after the last (with the detector's own hold-over); silence, tones and
// noise must give none.
//
// One detector hears every prompt in turn, as it would hear a player: Silero carries what it heard
// into its next decisions, and the detector starts it afresh after a stretch without speech so
// that each prompt is heard as if alone (with the model's memory kept, more than a third of the
// short prompts, single words and letters, went unheard). Silero still hears this studio voice
// some 200 ms into its first word, and a few short words not at all; a held key's recording takes
// only 400 ms from before the detector's onset, so a late onset costs it the start of a word.
// So each kind of prompt is held to the share that meets every rule, and every failure is listed
// when one falls short.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/block.h"
#include "engine/audio/device_capture.h"
#include "engine/audio/device_id.h"
#include "engine/pipeline/listening/listen_harness.h"
#include "engine/pipeline/listening/sample_ring.h"
#include "engine/vad/sherpa_vad.h"
#include "platform/process/process.h"
#include "testing/speech_samples.h"
#include "testing/test_support.h"

namespace ombrel::engine::testing {
namespace {

using std::chrono::milliseconds;
using ombrel::testing::SpeechExtent;
using ombrel::testing::SpeechSample;

constexpr int64_t kLeadMs = 1000;
constexpr int64_t kTailMs = 1500;
// The recording may open this long before the first word, never sooner.
constexpr int64_t kEarliestOpenMs = 150;
// A prompt with a longer pause inside is two utterances to any detector.
constexpr int64_t kLongestPauseMs = 250;
// Prompts with less speech than this are short words (see above).
constexpr int64_t kShortSpeechMs = 1200;
// After the level of the last word falls, Silero's speech probability stays above its
// threshold for up to about 300 ms more (the fading tail, breath; 375 ms after the last word
// of a noisy read sentence of pocketsphinx's): the configured silence counts from there.
constexpr int64_t kDetectorHoldOverMs = 400;

// How long speech must have stopped before the detector says so, and the engine's grace after
// it: together the configured silence that ends a voice-activated recording.
int64_t ConfiguredSilenceMs() {
  const auto config = vad::DetectorConfig("", 0.5f);
  return static_cast<int64_t>(config.min_silence_duration * 1000) + 75;
}

struct Prompt {
  std::string name;
  std::vector<int16_t> audio;
  SpeechExtent extent;
  bool Short() const { return extent.last_ms - extent.first_ms < kShortSpeechMs; }
};

// The spoken single-utterance prompts among the manifest's files under prefix.
void LoadPrompts(const std::string& prefix, std::vector<Prompt>* out, size_t* skipped) {
  std::vector<SpeechSample> samples;
  ASSERT_NO_FATAL_FAILURE(ombrel::testing::ReadSpeechSamples(prefix, &samples));
  ASSERT_FALSE(samples.empty()) << prefix;
  for (const auto& s : samples) {
    if (!ombrel::testing::IsSpokenPrompt(s.transcript)) continue;
    Prompt p{s.file, ombrel::testing::ReadSpeechSample16k(s), {}};
    ASSERT_FALSE(p.audio.empty()) << "sox could not read " << s.path;
    p.extent = ombrel::testing::MeasureSpeech(p.audio);
    if (!p.extent.speech || p.extent.longest_pause_ms > kLongestPauseMs ||
        p.audio.size() > 12 * 16000) {
      ++*skipped;
      continue;
    }
    out->push_back(std::move(p));
  }
}

std::shared_ptr<vad::SherpaVAD> Silero() {
  auto v = vad::NewSherpaVAD(ombrel::testing::SourceDir() /
                             "third_party/silero-vad/silero_vad_v5.onnx");
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Message());
  if (!v) return nullptr;
  std::shared_ptr<vad::SherpaVAD> out = std::move(*v);
  EXPECT_FALSE(out->Start());
  return out;
}

// One recording the engine made, in milliseconds of the audio fed so far.
struct Recording {
  int64_t opened_ms;      // the chunk that opened it (its end)
  int64_t audio_from_ms;  // the first sample handed to the recogniser (its pre-roll)
  int64_t ended_ms;       // the chunk that closed it
  std::string source;
};

// The audio fed through one harness in the blocks the engine asks the capture for (as the
// device and file captures do: 10 ms, or two detector windows while only the detector listens),
// and the recordings it made.
class Road {
 public:
  explicit Road(std::shared_ptr<VADEngine> detector) : h(std::move(detector)) {
    start_ = h.clock.Now();
  }

  void Silence(int64_t ms) { Play(std::vector<int16_t>(static_cast<size_t>(ms) * 16, 0)); }
  void Play(const std::vector<int16_t>& x) {
    for (size_t off = 0; off < x.size();) {
      const size_t n = std::min<size_t>(x.size() - off,
                                        audio::DeliveryBlockFrames(h.capture->delivery(), kChunkSamples));
      h.Feed(Samples(x.begin() + off, x.begin() + off + n));
      off += n;
      CollectRecordings();
    }
  }
  int64_t NowMs() const {
    return std::chrono::duration_cast<milliseconds>(h.clock.Now() - start_).count();
  }
  // The recordings that ended since the last call.
  std::vector<Recording> Take() {
    std::vector<Recording> out;
    out.swap(done_);
    return out;
  }
  int64_t Opened() const { return opened_; }

  ListenHarness h;

 private:
  void CollectRecordings() {
    const auto fresh = h.JournalFrom(seen_);
    seen_ += fresh.size();
    for (const auto& e : fresh) {
      const int64_t at = std::chrono::duration_cast<milliseconds>(e.at - start_).count();
      if (e.what == "speech-start") {
        ++opened_;
        open_at_ = at;
      } else if (e.what == "speech-end") {
        const auto fed = static_cast<int64_t>(h.stt->fedSamples());
        done_.push_back({open_at_, at - fed / 16, at, e.capture->inputSource});
      }
    }
  }

  base::MonoTime start_;
  size_t seen_ = 0;
  int64_t opened_ = 0;
  int64_t open_at_ = 0;
  std::vector<Recording> done_;
};

// The prompts that met every rule, short and longer ones apart, and what went wrong with the
// others.
struct Tally {
  size_t prompts[2] = {0, 0};  // [short, longer]
  size_t right[2] = {0, 0};
  std::string wrong;
  void Count(const Prompt& p, bool ok, const std::string& what) {
    const int k = p.Short() ? 0 : 1;
    ++prompts[k];
    if (ok) {
      ++right[k];
    } else {
      wrong += fmt::format("\n  {}{}: {}", p.Short() ? "(short) " : "", p.name, what);
    }
  }
  // At least the given share (per cent) of each kind met every rule.
  void Expect(size_t short_percent, size_t longer_percent) {
    ::testing::Test::RecordProperty("short", fmt::format("{}/{}", right[0], prompts[0]));
    ::testing::Test::RecordProperty("longer", fmt::format("{}/{}", right[1], prompts[1]));
    EXPECT_GE(right[0] * 100, prompts[0] * short_percent)
        << right[0] << " of " << prompts[0] << " short prompts right:" << wrong;
    EXPECT_GE(right[1] * 100, prompts[1] * longer_percent)
        << right[1] << " of " << prompts[1] << " longer prompts right:" << wrong;
  }
};

// Voice activation: each prompt between silences gives one recording around its words.
void RunVoiceRoad(const std::vector<Prompt>& prompts, Tally* tally) {
  auto silero = Silero();
  ASSERT_TRUE(silero);
  Road road(silero);
  const int64_t silence = ConfiguredSilenceMs();
  for (const Prompt& p : prompts) {
    road.Silence(kLeadMs);
    const int64_t at = road.NowMs();
    road.Play(p.audio);
    road.Silence(kTailMs);
    const int64_t first = at + p.extent.first_ms;
    const int64_t last = at + p.extent.last_ms;
    const auto recs = road.Take();
    bool ok = recs.size() == 1;
    if (ok) {
      const Recording& r = recs[0];
      // The last frames of the level measure may fall a frame or two after the detector's.
      ok = r.opened_ms >= first - kEarliestOpenMs && r.audio_from_ms <= first &&
           r.ended_ms >= last - 50 && r.ended_ms <= last + silence + kDetectorHoldOverMs &&
           r.source.empty();
    }
    std::string got;
    for (const auto& r : recs) {
      got += fmt::format(" [opened {:+} ms, audio from {:+} ms, ended {:+} ms]",
                         r.opened_ms - first, r.audio_from_ms - first, r.ended_ms - last);
    }
    tally->Count(p, ok, fmt::format("{} recordings (times from the first word, the end from the "
                                    "last){}", recs.size(), got));
  }
}

// Push-to-talk: the key goes down in the silence before the prompt and up after it, and the
// one recording it gives holds the whole prompt.
void RunKeyRoad(const std::vector<Prompt>& prompts, Tally* tally) {
  auto silero = Silero();
  ASSERT_TRUE(silero);
  Road road(silero);
  road.h.pipeline->SetPTTModes(true, false);
  for (const Prompt& p : prompts) {
    road.Silence(kLeadMs / 2);
    road.h.ptt->pressed = true;
    road.h.Press("profile");
    road.Silence(kLeadMs / 2);
    const int64_t at = road.NowMs();
    road.Play(p.audio);
    road.Silence(300);
    road.h.ptt->pressed = false;
    ASSERT_NO_FATAL_FAILURE(road.h.Release("profile"));
    road.Silence(kTailMs);
    const int64_t first = at + p.extent.first_ms;
    const int64_t last = at + p.extent.last_ms;
    const auto recs = road.Take();
    const bool ok = recs.size() == 1 && recs[0].source == "profile" &&
                    recs[0].audio_from_ms <= first && recs[0].ended_ms >= last;
    std::string got;
    for (const auto& r : recs) {
      got += fmt::format(" [{} audio from {:+} ms, ended {:+} ms]", r.source,
                         r.audio_from_ms - first, r.ended_ms - last);
    }
    tally->Count(p, ok, fmt::format("{} recordings with the key held{}", recs.size(), got));
  }
}

const char* const kAsterisk = "asterisk-core-sounds-en-wav/";
const char* const kPocketsphinx = "pocketsphinx-testdata/";

TEST(HumanSpeechRoadTest, EachStudioPromptIsOneRecordingAroundItsWords) {
  std::vector<Prompt> prompts;
  size_t skipped = 0;
  ASSERT_NO_FATAL_FAILURE(LoadPrompts(kAsterisk, &prompts, &skipped));
  ASSERT_GT(prompts.size(), 300u) << skipped << " skipped";
  Tally t;
  RunVoiceRoad(prompts, &t);
  t.Expect(94, 100);  // seen: 269 or 270 of 284 short, 236 of 236 longer
}

TEST(HumanSpeechRoadTest, OtherSpeakersAreOneRecordingEach) {
  std::vector<Prompt> prompts;
  size_t skipped = 0;
  ASSERT_NO_FATAL_FAILURE(LoadPrompts(kPocketsphinx, &prompts, &skipped));
  ASSERT_GE(prompts.size(), 5u);
  Tally t;
  RunVoiceRoad(prompts, &t);
  t.Expect(100, 100);
}

TEST(HumanSpeechRoadTest, AHeldKeyRecordsEachPromptWhole) {
  std::vector<Prompt> prompts;
  size_t skipped = 0;
  ASSERT_NO_FATAL_FAILURE(LoadPrompts(kAsterisk, &prompts, &skipped));
  ASSERT_NO_FATAL_FAILURE(LoadPrompts(kPocketsphinx, &prompts, &skipped));
  Tally t;
  RunKeyRoad(prompts, &t);
  t.Expect(91, 97);  // seen: 266 of 287 short, 239 of 244 longer
}

// The sound set's silences and tones, and noise as a fan or a hiss would make it, open no
// recording, with or without a key.
TEST(HumanSpeechRoadTest, SilenceTonesAndNoiseGiveNoRecording) {
  std::vector<SpeechSample> samples;
  ASSERT_NO_FATAL_FAILURE(ombrel::testing::ReadSpeechSamples(kAsterisk, &samples));
  std::vector<std::pair<std::string, std::vector<int16_t>>> quiet;
  for (const auto& s : samples) {
    if (ombrel::testing::IsSpokenPrompt(s.transcript)) continue;
    quiet.emplace_back(s.file, ombrel::testing::ReadSpeechSample16k(s));
    ASSERT_FALSE(quiet.back().second.empty()) << s.path;
  }
  ASSERT_GE(quiet.size(), 10u);
  std::mt19937 rng(5);
  for (double level : {300.0, 1500.0}) {
    std::normal_distribution<double> n(0.0, level);
    std::vector<int16_t> hiss(5 * 16000), hum(5 * 16000);
    double brown = 0;
    for (size_t i = 0; i < hiss.size(); ++i) {
      hiss[i] = static_cast<int16_t>(std::clamp(n(rng), -32000.0, 32000.0));
      brown = 0.995 * brown + 0.1 * n(rng);
      hum[i] = static_cast<int16_t>(std::clamp(brown, -32000.0, 32000.0));
    }
    quiet.emplace_back(fmt::format("white noise, sd {}", level), hiss);
    quiet.emplace_back(fmt::format("brown noise, sd {}", level), hum);
  }
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "key held" : "voice activation");
    auto silero = Silero();
    ASSERT_TRUE(silero);
    Road road(silero);
    if (key) {
      road.h.pipeline->SetPTTModes(true, false);
      road.h.ptt->pressed = true;
      road.h.Press("profile");
    }
    for (const auto& [name, audio] : quiet) {
      const int64_t before = road.Opened();
      road.Silence(300);
      road.Play(audio);
      road.Silence(700);
      EXPECT_EQ(road.Opened(), before) << name << " opened a recording";
    }
  }
}

// Our capture path does the resampling: the 8 kHz prompts play at their own rate into the test
// server's null sink, and the microphone capture takes its monitor at 16 kHz. What it captured
// then goes down the voice-activity road: one recording a prompt.
TEST(HumanSpeechRoadTest, PromptsResampledByTheCaptureGiveOneRecordingEachPulse) {
  if (std::getenv("OMBREL_TEST_PULSE") == nullptr) {
    GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices";
  }
  std::vector<SpeechSample> samples;
  ASSERT_NO_FATAL_FAILURE(ombrel::testing::ReadSpeechSamples(kAsterisk, &samples));
  // The first few longer single-utterance prompts in the manifest's order, as files at 8 kHz.
  std::vector<std::string> files;
  for (const auto& s : samples) {
    if (!ombrel::testing::IsSpokenPrompt(s.transcript) || s.rate != 8000) continue;
    const auto e = ombrel::testing::MeasureSpeech(ombrel::testing::ReadSpeechSample16k(s));
    const int64_t speech = e.last_ms - e.first_ms;
    if (!e.speech || speech < kShortSpeechMs || speech > 3000 ||
        e.longest_pause_ms > kLongestPauseMs) {
      continue;
    }
    files.push_back(s.path.string());
    if (files.size() == 5) break;
  }
  ASSERT_EQ(files.size(), 5u);
  ombrel::testing::TempDir dir;
  const auto played = dir / "prompts-8k.wav";
  std::string cmd = "sox -V1";
  for (const auto& f : files) cmd += " '" + f + "' '|sox -n -r 8000 -c 1 -p trim 0 2'";
  cmd += " -t wavpcm -r 8000 -c 1 -b 16 -e signed-integer '" + played.string() + "' pad 1 0";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<int16_t> captured;
  size_t blocks = 0;
  audio::DeviceCapture mic;
  mic.SetOnSamples([&](SampleSpan s, double) {
    std::lock_guard lk(mu);
    captured.insert(captured.end(), s.begin(), s.end());
    ++blocks;
    cv.notify_all();
  });
  const auto wait = [&](size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return blocks >= n; });
  };
  ASSERT_FALSE(mic.Start(audio::DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test.monitor"))));
  ASSERT_TRUE(wait(5));  // the monitor runs before anything plays
  platform::ProcessSpec paplay;
  paplay.argv = {"paplay", "-d", "ombrel_test", played.string()};
  auto run = platform::Run(base::Context::Background(), paplay, std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(run->status.success()) << platform::ToString(run->status);
  {
    std::unique_lock lk(mu);
    const size_t now = blocks;
    lk.unlock();
    ASSERT_TRUE(wait(now + 150));  // the monitor catches up, then silence
  }
  ASSERT_FALSE(mic.Stop());

  auto silero = Silero();
  ASSERT_TRUE(silero);
  Road road(silero);
  std::vector<int16_t> audio;
  {
    std::lock_guard lk(mu);
    audio = captured;
  }
  road.Play(audio);
  road.Silence(kTailMs);
  const auto recs = road.Take();
  EXPECT_EQ(recs.size(), files.size());
}

}  // namespace
}  // namespace ombrel::engine::testing
