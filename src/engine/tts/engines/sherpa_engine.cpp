#include "engine/tts/engines/sherpa_engine.h"

#include <algorithm>
#include <thread>

#include "base/concurrency/channel.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "engine/tts/import/piper_import.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"
#include "engine/interfaces/tts_dispatch.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;

class RuntimeModel final : public SherpaVoiceModel {
 public:
  explicit RuntimeModel(std::unique_ptr<sherpa::OfflineTts> tts) : tts_(std::move(tts)) {}
  sherpa::GeneratedSpeech Generate(const std::string& text, int32_t speaker, float speed,
                                   const sherpa::SpeechChunkCallback& on_chunk) override {
    return tts_->Generate(text, speaker, speed, on_chunk);
  }

 private:
  std::unique_ptr<sherpa::OfflineTts> tts_;
};

std::string Joined(const fs::path& dir, const std::string& name) {
  return name.empty() ? std::string() : (dir / name).string();
}

}  // namespace

SherpaModelLoader RuntimeSherpaLoader() {
  return [](const sherpa::OfflineTtsSpec& spec)
             -> base::Result<std::unique_ptr<SherpaVoiceModel>> {
    auto tts = TRY(sherpa::OfflineTts::Create(spec));
    return std::unique_ptr<SherpaVoiceModel>(new RuntimeModel(std::move(tts)));
  };
}

std::string kokoroNativeLocale(std::string_view locale) {
  std::string base = base::TrimLower(locale);
  base = base.substr(0, base.find_first_of("-_"));
  if (base.empty() || base == "en") return "en-us";
  if (base == "fr") return "fr-fr";
  if (base == "pt") return "pt-br";
  return base;
}

int32_t SherpaThreads() {
  return std::max<int32_t>(2, static_cast<int32_t>(std::thread::hardware_concurrency() / 2));
}

base::Result<sherpa::OfflineTtsSpec> offlineConfig(const fs::path& dir, const VoiceConfig& voice,
                                                   const std::string& language) {
  sherpa::OfflineTtsSpec spec;
  spec.num_threads = SherpaThreads();
  spec.model = Joined(dir, voice.ModelFile);
  spec.tokens = Joined(dir, voice.TokensFile);
  spec.data_dir = Joined(dir, voice.DataDir);
  if (voice.Engine == "piper") {
    spec.family = "vits";
  } else if (voice.Engine == "kokoro") {
    spec.family = "kokoro";
    spec.voices = Joined(dir, voice.VoicesFile);
    spec.lexicon = Joined(dir, voice.LexiconFile);
    spec.lang = language;
  } else if (voice.Engine == "matcha") {
    spec.family = "matcha";
    spec.vocoder = Joined(dir, voice.VocoderFile);
  } else {
    return base::Failf("unknown TTS engine: {}", voice.Engine);
  }
  return spec;
}

SherpaTTS::SherpaTTS(std::shared_ptr<platform::AudioContext> audio, fs::path models_dir,
                     VoiceConfig voice, SherpaModelLoader loader)
    : loader_(std::move(loader)),
      models_dir_(std::move(models_dir)),
      voice_(std::move(voice)),
      audio_(std::move(audio)) {}

base::Error SherpaTTS::ensureStartedLocked(const std::string& locale) {
  std::string language;
  if (voice_.Engine == "kokoro") {
    language = kokoroNativeLocale(locale);
    if (tts_ && active_locale_ == language) return {};
  } else if (tts_) {
    return {};
  }
  tts_.reset();
  active_locale_.clear();
  base::Outf("[Sherpa TTS] Loading {} voice {} from {}", voice_.Engine, voice_.ID,
             models_dir_.string());
  sherpa::OfflineTtsSpec spec = TRY(offlineConfig(models_dir_, voice_, language));
  // A user's imported voice is verified again, ONNX check included, before the runtime sees it.
  TRY(VerifyImportedVoiceFolder(fs::path(spec.model).parent_path()));
  tts_ = TRY(loader_(spec));
  active_locale_ = language;
  base::Outf("[Sherpa TTS] Loaded with {} threads", spec.num_threads);
  return {};
}

base::Error SherpaTTS::Start() {
  std::lock_guard lk(mu_);
  TRY(ensureStartedLocked(voice_.Language));
  operations_.Resume();
  started_ = true;
  return {};
}

base::Error SherpaTTS::Stop() {
  operations_.CancelAll(true);
  std::lock_guard lk(mu_);  // after any running synthesis has returned
  tts_.reset();
  active_locale_.clear();
  started_ = false;
  return {};
}

base::Error SherpaTTS::Cancel() {
  operations_.CancelAll(false);
  return {};
}

void SherpaTTS::SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> queue) {
  std::lock_guard lk(mu_);
  capture_ = std::move(queue);
}

void SherpaTTS::SetOnComplete(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  on_complete_ = std::move(cb);
}

void SherpaTTS::SetSpeed(double speed) {
  std::lock_guard lk(mu_);
  speed_ = std::clamp(speed, 0.5, 2.0);
}

void SherpaTTS::SetVolume(int64_t volume) {
  std::lock_guard lk(mu_);
  volume_ = ClampVolume(volume);
}

void SherpaTTS::SetOutputDeviceID(const std::string& device_id) {
  std::lock_guard lk(mu_);
  output_device_ = std::string(base::TrimUnicodeSpace(device_id));
}

std::string SherpaTTS::ActiveLocale() {
  std::lock_guard lk(mu_);
  return active_locale_;
}

base::Result<engine::SynthesizedAudio> SherpaTTS::synthesize(const base::Context& ctx,
                                                             const std::string& text,
                                                             const std::string& locale) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return base::Failf("empty text");
  if (base::Error err = ctx.Err()) return base::Fail(err);
  std::lock_guard lk(mu_);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!started_) return base::Failf("TTS not initialized");
  TRY(ensureStartedLocked(locale));
  std::shared_ptr<engine::SampleBlockQueue> capture = capture_;
  size_t made = 0;
  bool tooLong = false;
  sherpa::GeneratedSpeech speech = tts_->Generate(
      clean, static_cast<int32_t>(voice_.SpeakerID), static_cast<float>(speed_),
      [&](std::span<const float> chunk) {
        if (ctx.IsDone()) return false;
        // The runtime keeps every sample until it returns: a text past the limit is stopped.
        made += chunk.size();
        if (made > kSherpaSampleLimit) {
          tooLong = true;
          return false;
        }
        // Offered without waiting: capture never slows synthesis.
        if (capture) static_cast<void>(capture->TrySend(std::vector<float>(chunk.begin(), chunk.end())));
        return true;
      });
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (tooLong) return base::Failf("the text is too long to speak: its speech exceeds {} samples", kSherpaSampleLimit);
  // The runtime's own account of a failure says more than "no samples".
  if (speech.error) return base::Fail(speech.error);
  if (speech.samples.empty()) return base::Failf("synthesis failed");
  return engine::SynthesizedAudio{
      EncodeWAVFloat32(speech.samples, static_cast<uint32_t>(speech.sample_rate)),
      speech.sample_rate};
}

base::Result<engine::SynthesizedAudio> SherpaTTS::SynthesizeContextForLocale(
    const base::Context& ctx, const std::string& text, const std::string&,
    const std::string& locale) {
  OperationRegistry::Operation op = operations_.Begin(ctx);
  return synthesize(op.ctx(), text, locale);
}

base::Result<engine::SynthesizedAudio> SherpaTTS::Synthesize(const std::string& text,
                                                             const std::string& voice_id) {
  return SynthesizeContextForLocale(base::Context::Background(), text, voice_id, voice_.Language);
}

base::Result<engine::SynthesizedAudio> SherpaTTS::SynthesizeContext(const base::Context& ctx,
                                                                    const std::string& text,
                                                                    const std::string& voice_id) {
  return SynthesizeContextForLocale(ctx, text, voice_id, voice_.Language);
}

base::Result<engine::SynthesizedAudio> SherpaTTS::SynthesizeForLocale(const std::string& text,
                                                                      const std::string& voice_id,
                                                                      const std::string& locale) {
  return SynthesizeContextForLocale(base::Context::Background(), text, voice_id, locale);
}

base::Error SherpaTTS::SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                                const std::string& text,
                                                                const std::string&,
                                                                const std::string& locale,
                                                                std::function<void()> started) {
  if (base::Error failed = engine::FailedSynthesisOf(ctx, text)) return failed;
  OperationRegistry::Operation op = operations_.Begin(ctx);
  engine::SynthesizedAudio audio = TRY(synthesize(op.ctx(), text, locale));
  TempWAVFile file = TRY_WRAP(TempWAVFile::Create(audio.WAV, "ombrel-sherpa-*.wav"),
                              "create Sherpa audio buffer");
  std::string device;
  std::shared_ptr<platform::AudioContext> output;
  std::function<void()> on_complete;
  int64_t volume;
  {
    std::lock_guard lk(mu_);
    device = output_device_;
    output = audio_;
    on_complete = on_complete_;
    volume = volume_;
  }
  TRY(playWAVFileWithVolumeOnDeviceForEngine(op.ctx(), output.get(), file.path().string(), volume,
                                             device, std::move(started)));
  completion_.Start(std::move(on_complete));
  return {};
}

base::Error SherpaTTS::Speak(const std::string& text, const std::string& voice_id) {
  return SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), text, voice_id,
                                                  voice_.Language, nullptr);
}

base::Error SherpaTTS::SpeakContext(const base::Context& ctx, const std::string& text,
                                    const std::string& voice_id) {
  return SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, voice_.Language, nullptr);
}

base::Error SherpaTTS::SpeakForLocale(const std::string& text, const std::string& voice_id,
                                      const std::string& locale) {
  return SpeakContextForLocaleWithPlaybackStarted(base::Context::Background(), text, voice_id,
                                                  locale, nullptr);
}

base::Error SherpaTTS::SpeakContextForLocale(const base::Context& ctx, const std::string& text,
                                             const std::string& voice_id,
                                             const std::string& locale) {
  return SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, locale, nullptr);
}

}  // namespace ombrel::tts
