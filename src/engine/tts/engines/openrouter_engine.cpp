#include "engine/tts/engines/openrouter_engine.h"

#include <algorithm>
#include <cstring>

#include "base/text/encoding.h"
#include "engine/tts/sound/mp3.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"
#include "engine/interfaces/tts_dispatch.h"

namespace ombrel::tts {
namespace {

bool At(std::span<const uint8_t> b, size_t offset, const char* tag) {
  const size_t n = std::strlen(tag);
  return b.size() >= offset + n && std::memcmp(b.data() + offset, tag, n) == 0;
}

// Playback reads the data size at a fixed offset: a WAV with other chunks before its data (a
// "LIST" of tags, say) would play the wrong bytes, so its chunks are walked and the samples
// given the canonical header; stereo 16-bit is down-mixed.
base::Result<std::vector<uint8_t>> CanonicalWAV(std::span<const uint8_t> wav) {
  if (!ValidateCanonicalWAV(wav)) return std::vector<uint8_t>(wav.begin(), wav.end());
  const WAVChunks w = TRY(ReadWAVChunks(wav));
  if (w.sample_rate == 0) return base::Failf("wav has no sample rate");
  if (w.audio_format == audio::kWAVFormatPCM && w.bits == 16 && w.channels == 1) {
    return EncodeWAVS16LE(w.data.first(w.data.size() & ~size_t{1}), w.sample_rate);
  }
  if (w.audio_format == audio::kWAVFormatPCM && w.bits == 16 && w.channels == 2) {
    const std::vector<uint8_t> mono =
        TRY(downmixStereoS16LEToMono(w.data.first(w.data.size() & ~size_t{3})));
    return EncodeWAVS16LE(mono, w.sample_rate);
  }
  if (w.audio_format == audio::kWAVFormatFloat && w.bits == 32 && w.channels == 1) {
    const size_t n = w.data.size() & ~size_t{3};
    std::vector<uint8_t> out(kWAVHeaderSize + n);
    audio::writeWAVHeader(out.data(), audio::kWAVFormatFloat, 1, w.sample_rate, 32,
                          static_cast<uint32_t>(n));
    std::copy_n(w.data.begin(), n, out.begin() + kWAVHeaderSize);
    return out;
  }
  return base::Failf("unsupported wav format {}/{} with {} channels", w.audio_format, w.bits,
                     w.channels);
}

}  // namespace

base::Result<engine::SynthesizedAudio> CloudAudioToWAV(std::span<const uint8_t> audio,
                                                       int64_t sample_rate) {
  if (audio.size() >= 12 && At(audio, 0, "RIFF") && At(audio, 8, "WAVE")) {
    std::vector<uint8_t> wav = TRY_WRAP(CanonicalWAV(audio), "openrouter tts: wav");
    return engine::SynthesizedAudio{std::move(wav), sample_rate};
  }
  if (At(audio, 0, "ID3") || (audio.size() >= 2 && audio[0] == 0xFF && audio[1] >= 0xE0)) {
    DecodedWAV decoded = TRY_WRAP(decodeMP3ToWAV(audio), "openrouter tts: decode mp3");
    return engine::SynthesizedAudio{std::move(decoded.wav), decoded.sample_rate};
  }
  return engine::SynthesizedAudio{EncodeWAVS16LE(audio, static_cast<uint32_t>(sample_rate)),
                                  sample_rate};
}

OpenRouterTTS::OpenRouterTTS(SynthesizeFn synthesize, std::shared_ptr<platform::AudioContext> audio)
    : synthesize_(std::move(synthesize)), audio_(std::move(audio)) {}

base::Error OpenRouterTTS::Cancel() {
  operations_.CancelAll(false);
  return {};
}

void OpenRouterTTS::SetOnComplete(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  on_complete_ = std::move(cb);
}

void OpenRouterTTS::SetVolume(int64_t volume) {
  std::lock_guard lk(mu_);
  volume_ = ClampVolume(volume);
}

base::Result<engine::SynthesizedAudio> OpenRouterTTS::synthesizeContext(
    const base::Context& ctx, const std::string& text, const std::string& voice_id) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return base::Failf("empty text");
  if (base::Error err = ctx.Err()) return base::Fail(err);
  base::Result<CloudAudio> reply = synthesize_(ctx, clean, voice_id);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!reply) return base::Fail(base::Wrap(reply.error(), "openrouter tts: proxy request"));
  std::string bytes = TRY_WRAP(base::Base64Decode(reply->base64), "openrouter tts: decode audio");
  auto audio = TRY(CloudAudioToWAV(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), reply->sample_rate));
  if (base::Error err = ctx.Err()) return base::Fail(err);
  // An empty reply is a failure, so that the fallback voice speaks instead of silence.
  const SpeechWAV parsed = TRY_WRAP(ReadSpeechWAV(audio.WAV), "openrouter tts");
  if (parsed.data.empty()) return base::Failf("openrouter tts: empty audio");
  return audio;
}

base::Result<engine::SynthesizedAudio> OpenRouterTTS::Synthesize(const std::string& text,
                                                                 const std::string& voice_id) {
  return SynthesizeContext(base::Context::Background(), text, voice_id);
}

base::Result<engine::SynthesizedAudio> OpenRouterTTS::SynthesizeContext(
    const base::Context& ctx, const std::string& text, const std::string& voice_id) {
  OperationRegistry::Operation op = operations_.Begin(ctx);
  return synthesizeContext(op.ctx(), text, voice_id);
}

base::Error OpenRouterTTS::SpeakContextForLocaleWithPlaybackStarted(
    const base::Context& ctx, const std::string& text, const std::string& voice_id,
    const std::string&, std::function<void()> started) {
  if (SanitizeSpeechText(text).empty()) return {};
  if (base::Error err = ctx.Err()) return err;
  if (base::Error failed = engine::FailedSynthesisOf(ctx, text)) return failed;
  OperationRegistry::Operation op = operations_.Begin(ctx);
  engine::SynthesizedAudio audio = TRY(synthesizeContext(op.ctx(), text, voice_id));
  if (base::Error err = op.ctx().Err()) return err;
  if (!audio_) return base::Error::New("openrouter tts: audio output not initialized");
  TempWAVFile file = TRY_WRAP(TempWAVFile::Create(audio.WAV, "ombrel-openrouter-*.wav"),
                              "openrouter tts: create temp file");
  int64_t volume;
  {
    std::lock_guard lk(mu_);
    volume = volume_;
  }
  TRY(playWAVFileWithVolumeForEngine(op.ctx(), audio_.get(), file.path().string(), volume,
                                     std::move(started)));
  std::function<void()> on_complete;
  {
    std::lock_guard lk(mu_);
    on_complete = on_complete_;
  }
  completion_.Start(std::move(on_complete));
  return {};
}

}  // namespace ombrel::tts
