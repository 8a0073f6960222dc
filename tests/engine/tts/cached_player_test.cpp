// The cached player against scripted engines, a real cache in a temporary folder and a
// recording stand-in for file playback.
#include "engine/tts/cached_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/time/fake_clock.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/tts/cache/file_audio_cache.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::ElementsAre;
using engine::TTSRequest;

std::vector<uint8_t> WAVSaying(const std::string& text) {
  std::vector<uint8_t> pcm(text.begin(), text.end());
  if (pcm.size() % 2) pcm.push_back(0);
  return EncodeWAVS16LE(std::span<const uint8_t>(pcm), 16000);
}

// Synthesises a WAV that holds its text; speaks by recording. Hooks stand for what happens
// while it works.
class ScriptedEngine : public engine::ContextTTSEngine,
                       public engine::ContextLocalizedTTSSynthesizer,
                       public engine::PlaybackStartingTTSEngine {
 public:
  base::Error Cancel() override {
    Log("Cancel");
    return {};
  }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t v) override { Log("SetVolume:" + std::to_string(v)); }
  base::Error Speak(const std::string& text, const std::string&) override {
    Log("Speak:" + text);
    return {};
  }
  base::Error SpeakContext(const base::Context&, const std::string& text,
                           const std::string&) override {
    Log("SpeakContext:" + text);
    return {};
  }
  base::Error Start() override {
    Log("Start");
    return {};
  }
  base::Error Stop() override {
    Log("Stop");
    return stop_error;
  }
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context&,
                                                       const std::string& text,
                                                       const std::string& voice,
                                                       const std::string& locale,
                                                       std::function<void()> started) override {
    Log("SpeakDirect:" + text + ":" + voice + ":" + locale);
    if (started) {
      started();
      started();  // an engine passing it on twice still starts the request once
    }
    return speak_result;
  }
  base::Result<engine::SynthesizedAudio> SynthesizeContextForLocale(
      const base::Context&, const std::string& text, const std::string& voice,
      const std::string& locale) override {
    Log("Synthesize:" + text + ":" + voice + ":" + locale);
    if (during_synthesis) during_synthesis();
    if (synth_error) return base::Fail(synth_error);
    return engine::SynthesizedAudio{WAVSaying(voice + "/" + text), 16000};
  }

  std::vector<std::string> calls() {
    std::lock_guard lk(mu);
    return log;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& c : calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  std::function<void()> during_synthesis;
  base::Error synth_error;
  base::Error speak_result;
  base::Error stop_error;

 private:
  void Log(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> log;
};

struct Played {
  std::string path;
  std::string content;  // read while playing: the file may go away afterwards
  int64_t volume;
};

class CachedPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = NewFileAudioCache(dir_.path() / "tts_cache", kDefaultAudioCacheMaxBytes, clock_,
                               random_);
    ASSERT_TRUE(c);
    cache_ = *c;
    playerPlayback = [this](const base::Context& ctx, platform::AudioContext*,
                            const std::string& path, int64_t volume, PlaybackStartedFunc started) {
      auto bytes = ReadFileBytes(path);
      std::string content = bytes ? std::string(bytes->begin() + 44, bytes->end()) : "";
      if (!content.empty() && content.back() == '\0') content.pop_back();  // odd-length padding
      played_.push_back({path, content, volume});
      if (started) {
        started();
        started();
      }
      if (play_error) return play_error;
      return ctx.Err();
    };
    player_ = std::make_shared<cachedTTSPlayer>(engine_, cache_, nullptr, 100, random_);
  }
  void TearDown() override { playerPlayback = playWAVFileWithVolumeAndPlaybackStarted; }

  TTSRequest Request(const std::string& text, const std::string& voice = "voice-a") {
    TTSRequest r;
    r.Text = text;
    r.VoiceID = voice;
    r.VoiceSettingsSignature = "sig";
    r.PersonalityID = "pers";
    r.SpeechLocale = "en-US";
    r.OnTextResolved = [this](const std::string& t) { resolved_.push_back(t); };
    r.OnPlaybackStarted = [this] { ++started_; };
    return r;
  }

  ombrel::testing::TempDir dir_;
  base::FakeClock clock_;
  base::SeededRandomSource random_{11};
  std::shared_ptr<FileAudioCache> cache_;
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  std::shared_ptr<cachedTTSPlayer> player_;
  std::vector<Played> played_;
  std::vector<std::string> resolved_;
  int started_ = 0;
  base::Error play_error;
};

TEST_F(CachedPlayerTest, SynthesisesStoresAndPlaysThenPlaysAHitWithoutSynthesis) {
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("  *Target*   locked ")));
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].content, "voice-a/Target locked");  // sanitised before synthesis
  EXPECT_EQ(played_[0].volume, 100);
  EXPECT_THAT(resolved_, ElementsAre("Target locked"));
  EXPECT_EQ(started_, 1);
  EXPECT_EQ(cache_->Stats().EntryCount, 1);
  // Fresh audio plays from a temporary copy, which is gone afterwards.
  EXPECT_NE(played_[0].path.find("ombrel-tts-"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(played_[0].path));

  player_->SetVolume(140);  // clamped
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Target locked")));
  ASSERT_EQ(played_.size(), 2u);
  EXPECT_EQ(played_[1].path, cache_->Get("target locked", "voice-a", "sig", "pers", "en"));
  EXPECT_EQ(played_[1].content, "voice-a/Target locked");
  EXPECT_EQ(played_[1].volume, 100);
  EXPECT_EQ(engine_->Count("Synthesize"), 1);
  EXPECT_EQ(started_, 2);
}

// Audio is kept by the engine that made it: a phrase the system voice spoke while the voice
// could not speak as itself is not played once it can, nor the voice's own audio by the system
// voice.
TEST_F(CachedPlayerTest, AudioTheSystemVoiceMadeForAVoiceIsNotPlayedWhenTheVoiceSpeaksAsItself) {
  auto system = std::make_shared<SAPIEngine>();
  ASSERT_FALSE(system->Start());
  player_->SetEngine(system);
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Gear down")));
  player_->SetEngine(engine_);
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Gear down")));
  ASSERT_EQ(played_.size(), 2u);
  EXPECT_EQ(engine_->Count("Synthesize"), 1) << "the system voice's audio was played for the voice";
  EXPECT_TRUE(played_[1].content == "voice-a/Gear down");  // not the system voice's samples

  player_->SetEngine(system);
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Gear down")));
  ASSERT_EQ(played_.size(), 3u);
  EXPECT_TRUE(played_[2].content == played_[0].content) << "the voice's own audio was played by the system voice";
  EXPECT_EQ(cache_->Stats().EntryCount, 2);
}

TEST_F(CachedPlayerTest, TextThatSanitisesToNothingIsNotSpoken) {
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("[beep]")));
  EXPECT_TRUE(resolved_.empty());
  EXPECT_TRUE(played_.empty());
  EXPECT_TRUE(engine_->calls().empty());
  EXPECT_EQ(started_, 0);
}

TEST_F(CachedPlayerTest, CandidatesArePickedWithEqualChance) {
  std::map<std::string, int> seen;
  for (int i = 0; i < 100; ++i) {
    TTSRequest r = Request("Roger");
    r.Variants = {"Roger", "Copy that"};
    r.OnTextResolved = [&](const std::string& t) { ++seen[t]; };
    ASSERT_FALSE(player_->Play(base::Context::Background(), r));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GT(seen["Roger"], 30);
  EXPECT_GT(seen["Copy that"], 30);
}

TEST_F(CachedPlayerTest, FillersAreSkippedByCueEnginesAfterTheTextIsReported) {
  for (std::shared_ptr<engine::TTSEngine> cue :
       {std::shared_ptr<engine::TTSEngine>(std::make_shared<SilentEngine>()),
        std::shared_ptr<engine::TTSEngine>(std::make_shared<ToneEngine>(nullptr))}) {
    player_->SetEngine(cue);
    TTSRequest r = Request("One moment");
    r.IsFiller = true;
    ASSERT_FALSE(player_->Play(base::Context::Background(), r));
  }
  EXPECT_THAT(resolved_, ElementsAre("One moment", "One moment"));
  EXPECT_EQ(started_, 0);
  EXPECT_TRUE(played_.empty());
}

TEST_F(CachedPlayerTest, EnginesThatCannotSynthesiseSpeakDirectlyAndNothingIsCached) {
  player_->SetEngine(std::make_shared<SilentEngine>());
  EXPECT_THAT(engine_->calls(), ElementsAre("Stop"));  // the old engine is stopped
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  EXPECT_EQ(cache_->Stats().EntryCount, 0);
  EXPECT_TRUE(played_.empty());
}

TEST_F(CachedPlayerTest, AVoiceChangeBeforePlayingSkipsTheOldVoicesAudio) {
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  std::string voice = "voice-a";
  player_->SetRequestNormalizer([&](TTSRequest r) {
    r.VoiceID = voice;
    return r;
  });
  // The hit under voice-a is found, but by now the voice is voice-b.
  int looks = 0;
  player_->SetRequestNormalizer([&](TTSRequest r) {
    r.VoiceID = looks++ == 0 ? "voice-a" : "voice-b";
    return r;
  });
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  ASSERT_EQ(played_.size(), 2u);
  EXPECT_EQ(played_[1].content, "voice-b/Hello");
  EXPECT_THAT(engine_->calls(), ::testing::Contains("Synthesize:Hello:voice-b:en-US"));
  EXPECT_NE(cache_->Get("hello", "voice-b", "sig", "pers", "en-US"), "");
}

TEST_F(CachedPlayerTest, AVoiceChangeDuringSynthesisPlaysButStoresNothing) {
  std::string voice = "voice-a";
  player_->SetRequestNormalizer([&](TTSRequest r) {
    r.VoiceID = voice;
    return r;
  });
  engine_->during_synthesis = [&] { voice = "voice-b"; };
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  ASSERT_EQ(played_.size(), 1u);
  EXPECT_EQ(played_[0].content, "voice-a/Hello");
  EXPECT_EQ(cache_->Stats().EntryCount, 0);
}

TEST_F(CachedPlayerTest, CancellationDuringSynthesisPlaysNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  engine_->during_synthesis = cancel;
  EXPECT_TRUE(base::Is(player_->Play(ctx, Request("Hello")), base::ContextCanceled()));
  EXPECT_TRUE(played_.empty());
  EXPECT_EQ(cache_->Stats().EntryCount, 0);
  EXPECT_EQ(engine_->Count("SpeakDirect"), 0);
}

TEST_F(CachedPlayerTest, AFailedSynthesisIsSpokenDirectlyByTheSameEngine) {
  engine_->synth_error = base::Error::New("model broken");
  engine_->speak_result = base::Error::New("device busy");
  TTSRequest r = Request("Hello");
  r.SpeechLocale = "fr-FR";
  base::Error err = player_->Play(base::Context::Background(), r);
  EXPECT_EQ(err.Message(), "device busy");  // the speaking's result, not the synthesis failure
  EXPECT_THAT(engine_->calls(), ElementsAre("Synthesize:Hello:voice-a:fr-FR",
                                            "SpeakDirect:Hello:voice-a:fr-FR"));
  EXPECT_EQ(started_, 1);  // at most once, though the engine called it twice

  engine_->synth_error = base::DeadlineExceeded();
  EXPECT_TRUE(base::Is(player_->Play(base::Context::Background(), r), base::DeadlineExceeded()));
  EXPECT_EQ(engine_->Count("SpeakDirect"), 1);
}

TEST_F(CachedPlayerTest, AVariantHitPlaysOnlyWhileItsOutputContextHolds) {
  const std::vector<uint8_t> variant_wav = WAVSaying("variant");
  ASSERT_FALSE(cache_->Put("Copy", "voice-a", "sig", "pers", "en-US", WAVSaying("primary"), {}));
  ASSERT_FALSE(cache_->Put("Copy", "voice-a", "sig", "pers", "en-US", variant_wav,
                           {1, "ctx", "pol", "prod"}));
  std::string policy = "pol";
  player_->SetRequestNormalizer([&](TTSRequest r) {
    r.OutputContextID = "ctx";
    r.OutputPolicyID = policy;
    r.OutputProducerPolicyIDs = {"prod", "prod"};
    return r;
  });
  int variant_plays = 0;
  for (int i = 0; i < 30; ++i) {
    TTSRequest r = Request("Copy");
    r.Variants = {"Copy"};  // the same text: one candidate, but asked as a variant request
    ASSERT_FALSE(player_->Play(base::Context::Background(), r));
    variant_plays += played_.back().content == "variant";
  }
  EXPECT_GT(variant_plays, 0);
  EXPECT_EQ(engine_->Count("Synthesize"), 0);

  // The policy moves on between the lookup and the check: the variant is not played.
  int looks = 0;
  player_->SetRequestNormalizer([&](TTSRequest r) {
    r.OutputContextID = "ctx";
    r.OutputPolicyID = looks++ % 2 == 0 ? "pol" : "pol-2";
    r.OutputProducerPolicyIDs = {"prod"};
    return r;
  });
  played_.clear();
  for (int i = 0; i < 20; ++i) {
    TTSRequest r = Request("Copy");
    r.Variants = {"Copy"};
    ASSERT_FALSE(player_->Play(base::Context::Background(), r));
  }
  for (const Played& p : played_) EXPECT_NE(p.content, "variant");
}

TEST_F(CachedPlayerTest, CachedAudioThatFailsToPlayLeavesTheCache) {
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  play_error = base::Error::New("malgo init: device lost");
  EXPECT_EQ(player_->Play(base::Context::Background(), Request("Hello")).Message(),
            "malgo init: device lost");
  EXPECT_EQ(cache_->Stats().EntryCount, 0);
  play_error = {};
  ASSERT_FALSE(player_->Play(base::Context::Background(), Request("Hello")));
  EXPECT_EQ(engine_->Count("Synthesize"), 2);  // synthesised afresh

  // A cancelled playback is no fault of the audio.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  play_error = base::ContextCanceled();
  EXPECT_TRUE(base::Is(player_->Play(ctx, Request("Hello")), base::ContextCanceled()));
  EXPECT_EQ(cache_->Stats().EntryCount, 1);
}

TEST_F(CachedPlayerTest, EngineControlGoesToTheCurrentEngine) {
  ASSERT_FALSE(player_->Start());
  ASSERT_FALSE(player_->Cancel());
  player_->SetVolume(30);
  auto next = std::make_shared<ScriptedEngine>();
  player_->SetEngine(next);
  EXPECT_THAT(engine_->calls(), ElementsAre("Start", "Cancel", "SetVolume:30", "Stop"));
  EXPECT_THAT(next->calls(), ElementsAre("SetVolume:30"));  // not started
  next->stop_error = base::Error::New("stuck");
  EXPECT_EQ(player_->Stop().Message(), "stuck");
  EXPECT_THAT(next->calls(), ElementsAre("SetVolume:30", "Cancel", "Stop"));

  cachedTTSPlayer uncached(engine_, nullptr, nullptr, 100, random_);
  ASSERT_FALSE(uncached.Play(base::Context::Background(), Request("Hello")));
  ASSERT_FALSE(uncached.Play(base::Context::Background(), Request("Hello")));
  EXPECT_EQ(engine_->Count("Synthesize"), 2);  // no cache: every request is synthesised
}

}  // namespace
}  // namespace ombrel::tts
