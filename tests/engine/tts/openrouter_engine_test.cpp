// The cloud voice: format recognition of what the synthesis function returns, the MP3 path,
// errors and cancellation, playback. The product's synthesis over the gateway is driven through
// ombrel-dev say (ombrel_dev_say_test.cpp).
#include "engine/tts/engines/openrouter_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "base/text/encoding.h"
#include "engine/tts/sound/mp3.h"
#include "engine/tts/sound/wav.h"
#include "recording_audio.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;

std::string B64(const std::vector<uint8_t>& b) {
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Silent MPEG-1 layer III frames at 44.1 kHz (stereo, or mono with channel mode 3).
std::vector<uint8_t> SilentMP3(int frames, bool mono = false) {
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, static_cast<uint8_t>(mono ? 0xC0 : 0x00)};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), 413, 0);
  }
  return out;
}

SynthesizeFn Replying(std::vector<uint8_t> bytes, int64_t rate) {
  return [bytes, rate](const base::Context&, const std::string&, const std::string&) {
    return base::Result<CloudAudio>(CloudAudio{B64(bytes), rate});
  };
}

TEST(CloudAudioTest, RecognisesWAVMP3AndRawPCM) {
  // A WAV passes through byte for byte, with the function's rate whatever its header says.
  const std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const uint8_t>(), 16000);
  auto a = CloudAudioToWAV(wav, 24000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->WAV, wav);
  EXPECT_EQ(a->SampleRate, 24000);

  // Ten bytes starting "RIFF" are too short for a WAV: raw PCM.
  const std::vector<uint8_t> riff{'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6};
  a = CloudAudioToWAV(riff, 24000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->WAV.size(), 44u + 10);
  EXPECT_TRUE(std::equal(riff.begin(), riff.end(), a->WAV.begin() + 44));

  a = CloudAudioToWAV(SilentMP3(10), 24000);  // FF FB: an MPEG frame
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->SampleRate, 44100);
  EXPECT_EQ(a->WAV.size(), 44u + 2 * 1152 * 10);
  a = CloudAudioToWAV(SilentMP3(10, true), 24000);  // mono comes out in two channels first
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->WAV.size(), 44u + 2 * 1152 * 10);

  const std::vector<uint8_t> not_mpeg{0xFF, 0xDF, 0, 0};
  a = CloudAudioToWAV(not_mpeg, 8000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->WAV.size(), 48u);
  EXPECT_EQ(ReadSpeechWAV(a->WAV)->sample_rate, 8000u);

  const std::vector<uint8_t> id3{'I', 'D', '3', 0, 0, 0};
  auto bad = CloudAudioToWAV(id3, 8000);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("openrouter tts: decode mp3: "));
}

// Little-endian chunk building for WAVs laid out as other encoders write them.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Chunk(std::vector<uint8_t>& b, const char* tag, const std::vector<uint8_t>& body) {
  b.insert(b.end(), tag, tag + 4);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);  // chunks keep an even length
}
std::vector<uint8_t> FmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> f;
  auto put16 = [&](uint16_t v) { f.push_back(v & 0xFF), f.push_back(v >> 8); };
  put16(format);
  put16(channels);
  Put32(f, rate);
  Put32(f, rate * channels * bits / 8);
  put16(static_cast<uint16_t>(channels * bits / 8));
  put16(bits);
  return f;
}
std::vector<uint8_t> Riff(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& [tag, c] : chunks) Chunk(body, tag, c);
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
std::vector<uint8_t> S16(std::vector<int16_t> samples) {
  std::vector<uint8_t> b(2 * samples.size());
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// The player reads the fixed offsets of a canonical header: a cloud WAV whose data comes after
// other chunks is rewritten in that form, or refused when it holds no speech it can play.
TEST(CloudAudioTest, WAVChunksAreWalkedIntoTheCanonicalForm) {
  const std::vector<int16_t> samples{0, 1000, -1000, 500};
  const std::vector<uint8_t> canonical = EncodeWAVS16LE(std::span<const int16_t>(samples), 22050);
  const std::vector<uint8_t> list{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 'L', 'a',
                                  'v', 'f', 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
  };
  for (const Case& c : std::vector<Case>{
           {"canonical", canonical},
           {"LIST first",
            Riff({{"fmt ", FmtBody(1, 1, 22050, 16)}, {"LIST", list}, {"data", S16(samples)}})},
           {"odd chunk before fmt",
            Riff({{"junk", {1, 2, 3}}, {"fmt ", FmtBody(1, 1, 22050, 16)}, {"data", S16(samples)}})},
           {"stereo", Riff({{"fmt ", FmtBody(1, 2, 22050, 16)},
                            {"data", S16({0, 0, 1000, 1000, -1000, -1000, 500, 500})}})},
       }) {
    auto a = CloudAudioToWAV(c.wav, 24000);
    ASSERT_TRUE(a) << c.name << ": " << a.error().Message();
    EXPECT_EQ(a->WAV, canonical) << c.name;
    EXPECT_FALSE(ValidateCanonicalWAV(a->WAV)) << c.name;
  }
  for (const Case& c : std::vector<Case>{
           {"no data", Riff({{"fmt ", FmtBody(1, 1, 22050, 16)}})},
           {"no fmt", Riff({{"data", S16(samples)}})},
           {"8-bit", Riff({{"fmt ", FmtBody(1, 1, 22050, 8)}, {"data", {1, 2, 3, 4}}})},
           {"a chunk past the end", [&] {
              auto w = Riff({{"fmt ", FmtBody(1, 1, 22050, 16)}, {"LIST", list}});
              w.insert(w.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0x7F});
              return w;
            }()},
       }) {
    auto a = CloudAudioToWAV(c.wav, 24000);
    ASSERT_FALSE(a) << c.name;
    EXPECT_THAT(a.error().Message(), HasSubstr("openrouter tts: ")) << c.name;
  }
}

// A reply without samples is an error, so the fallback voice speaks instead of silence being
// played (and cached) as success.
TEST(OpenRouterTTSTest, EmptyAudioIsRefused) {
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  for (const std::vector<uint8_t>& reply :
       {std::vector<uint8_t>{}, EncodeWAVS16LE(std::span<const uint8_t>(), 16000)}) {
    OpenRouterTTS engine(Replying(reply, 16000), audio);
    auto synthesized = engine.Synthesize("Hi", "ombrel-iris");
    ASSERT_FALSE(synthesized) << reply.size();
    EXPECT_EQ(synthesized.error().Message(), "openrouter tts: empty audio");
    EXPECT_EQ(engine.Speak("Hi", "ombrel-iris").Message(), "openrouter tts: empty audio");
  }
  EXPECT_EQ(audio->opens(), 0);
}

TEST(CloudAudioTest, DownMixAveragesTowardZero) {
  auto frame = [](int16_t l, int16_t r) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &l, 2);
    std::memcpy(b.data() + 2, &r, 2);
    return b;
  };
  auto mono = [&](int16_t l, int16_t r) {
    auto m = downmixStereoS16LEToMono(frame(l, r));
    int16_t s;
    std::memcpy(&s, m->data(), 2);
    return s;
  };
  EXPECT_EQ(mono(-3, 0), -1);
  EXPECT_EQ(mono(32767, 32767), 32767);
  EXPECT_EQ(mono(-32768, -32768), -32768);
  EXPECT_EQ(mono(5, 6), 5);
  EXPECT_EQ(downmixStereoS16LEToMono(std::vector<uint8_t>(6)).error().Message(),
            "invalid stereo pcm length");
}

TEST(OpenRouterTTSTest, ErrorsAreNamedAndAnEndedContextWins) {
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  OpenRouterTTS failing(
      [](const base::Context&, const std::string&, const std::string&) {
        return base::Result<CloudAudio>(base::Failf("status 502"));
      },
      audio);
  EXPECT_EQ(failing.Synthesize("Hi", "ombrel-iris").error().Message(),
            "openrouter tts: proxy request: status 502");
  EXPECT_EQ(failing.Synthesize("[x]", "v").error().Message(), "empty text");
  OpenRouterTTS garbled(
      [](const base::Context&, const std::string&, const std::string&) {
        return base::Result<CloudAudio>(CloudAudio{"@@not base64@@", 24000});
      },
      audio);
  EXPECT_THAT(garbled.Synthesize("Hi", "v").error().Message(),
              HasSubstr("openrouter tts: decode audio: "));

  // Cancelled while the function waits: the cancellation wins over the function's own error.
  std::promise<void> entered;
  OpenRouterTTS waiting(
      [&](const base::Context& ctx, const std::string&, const std::string&) {
        entered.set_value();
        ctx.Wait();
        return base::Result<CloudAudio>(base::Failf("request aborted"));
      },
      audio);
  auto result = std::async(std::launch::async, [&] { return waiting.Speak("Hello", "v"); });
  entered.get_future().wait();
  ASSERT_FALSE(waiting.Cancel());
  EXPECT_TRUE(base::Is(result.get(), base::ContextCanceled()));
  EXPECT_EQ(audio->opens(), 0);
}

TEST(OpenRouterTTSTest, SpeaksTheSanitisedTextAndCompletes) {
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  std::string asked;
  const int16_t pcm[] = {0, 800, 800, 800};
  OpenRouterTTS engine(
      [&](const base::Context&, const std::string& text, const std::string& voice) {
        asked = text + "|" + voice;
        std::vector<uint8_t> raw(sizeof pcm);
        std::memcpy(raw.data(), pcm, sizeof pcm);
        return base::Result<CloudAudio>(CloudAudio{B64(raw), 16000});
      },
      audio);
  std::atomic<int> completed{0};
  engine.SetOnComplete([&] { ++completed; });
  engine.SetVolume(150);  // stored as 100
  engine.SetSpeed(3);     // no effect
  ASSERT_FALSE(engine.Stop());  // Stop only cancels what runs: later utterances speak
  int started = 0;
  ASSERT_FALSE(engine.SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(),
                                                               " *Copy* that ", "ombrel-iris",
                                                               "de-DE", [&] { ++started; }));
  EXPECT_EQ(asked, "Copy that|ombrel-iris");
  EXPECT_EQ(started, 1);
  EXPECT_EQ(testing::Samples16(audio->played())[1], 800);
  for (int i = 0; i < 200 && completed.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(completed.load(), 1);

  OpenRouterTTS mute(Replying({1, 0}, 16000), nullptr);
  EXPECT_EQ(mute.Speak("Hi", "v").Message(), "openrouter tts: audio output not initialized");
  EXPECT_FALSE(mute.Speak("<x>", "v"));  // nothing to say: success without sound
}

}  // namespace
}  // namespace ombrel::tts
