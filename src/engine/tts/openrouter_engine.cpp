#include "engine/tts/openrouter_engine.h"

#include <cstring>

#include "base/encoding.h"
#include "engine/tts/mp3.h"
#include "engine/tts/playback.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/wav.h"
#include "engine/tts/wav_files.h"

namespace ombrel::tts {
namespace {

bool At(std::span<const uint8_t> b, size_t offset, const char* tag) {
  const size_t n = std::strlen(tag);
  return b.size() >= offset + n && std::memcmp(b.data() + offset, tag, n) == 0;
}

}  // namespace

base::Result<engine::SynthesizedAudio> CloudAudioToWAV(std::span<const uint8_t> audio,
                                                       int64_t sample_rate) {
  if (audio.size() >= 12 && At(audio, 0, "RIFF") && At(audio, 8, "WAVE")) {
    return engine::SynthesizedAudio{std::vector<uint8_t>(audio.begin(), audio.end()), sample_rate};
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
