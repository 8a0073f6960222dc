// On-device speech through the speech runtime's offline text-to-speech: one engine per voice,
// whose model files lie in one voice folder, in one of three families chosen by the voice's
// engine name ("piper": VITS, "kokoro", "matcha"). A Kokoro model speaks several languages; the
// engine reloads it when a request names another one.
//
// mu serialises loading, every synthesis and every setter (so once SetCaptureChannel returns,
// no synthesis still holds the old channel). Playback runs outside it. Lock order: mu, then
// the operation registry's lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/operation_registry.h"
#include "engine/tts/engines/speaking_engine.h"
#include "engine/tts/voices/voice.h"
#include "platform/audio/audio_context.h"
#include "sherpa/offline_tts.h"

namespace ombrel::tts {

// A loaded model, as the engine uses it.
class SherpaVoiceModel {
 public:
  virtual ~SherpaVoiceModel() = default;
  virtual sherpa::GeneratedSpeech Generate(const std::string& text, int32_t speaker, float speed,
                                           const sherpa::SpeechChunkCallback& on_chunk) = 0;
};
using SherpaModelLoader = std::function<base::Result<std::unique_ptr<SherpaVoiceModel>>(
    const sherpa::OfflineTtsSpec&)>;
// The speech runtime's loader.
SherpaModelLoader RuntimeSherpaLoader();

// The Kokoro language of a locale: "en-us" (also for none), "fr-fr", "pt-br", or the base tag.
std::string kokoroNativeLocale(std::string_view locale);

// Half the logical processors, at least two.
int32_t SherpaThreads();

// The runtime's configuration for the voice in a language (Kokoro only): every file name
// joined to the folder; "unknown TTS engine: %s" for another family.
base::Result<sherpa::OfflineTtsSpec> offlineConfig(const std::filesystem::path& models_dir,
                                                   const VoiceConfig& voice,
                                                   const std::string& language);

// The most samples one synthesis may make (64 MiB of them; about 11 minutes at 24 kHz).
inline constexpr size_t kSherpaSampleLimit = 16777216;

class SherpaTTS final : public engine::ContextTTSEngine,
                        public engine::PlaybackStartingTTSEngine,
                        public engine::LocalizedTTSEngine,
                        public engine::ContextLocalizedTTSEngine,
                        public engine::TTSSynthesizer,
                        public engine::ContextTTSSynthesizer,
                        public engine::LocalizedTTSSynthesizer,
                        public engine::ContextLocalizedTTSSynthesizer,
                        public engine::OutputDeviceTTSEngine {
 public:
  SherpaTTS(std::shared_ptr<platform::AudioContext> audio, std::filesystem::path models_dir,
            VoiceConfig voice, SherpaModelLoader loader = RuntimeSherpaLoader());

  // Loads the model in the voice's own language.
  base::Error Start() override;
  // Cancels every operation, releases the model; until the next Start every operation is
  // cancelled at once. Does not wait for a playback under way.
  base::Error Stop() override;
  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> queue) override;
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double speed) override;  // clamped to 0.5..2
  void SetVolume(int64_t volume) override;
  void SetOutputDeviceID(const std::string& device_id) override;

  base::Error Speak(const std::string& text, const std::string& voice_id) override;
  base::Error SpeakContext(const base::Context& ctx, const std::string& text,
                           const std::string& voice_id) override;
  base::Error SpeakForLocale(const std::string& text, const std::string& voice_id,
                             const std::string& locale) override;
  base::Error SpeakContextForLocale(const base::Context& ctx, const std::string& text,
                                    const std::string& voice_id,
                                    const std::string& locale) override;
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                       const std::string& text,
                                                       const std::string& voice_id,
                                                       const std::string& locale,
                                                       std::function<void()> started) override;
  // A 32-bit float WAV at the model's rate, at full level: the volume is applied when the audio
  // is played, by this engine or by the player.
  base::Result<engine::SynthesizedAudio> Synthesize(const std::string& text,
                                                    const std::string& voice_id) override;
  base::Result<engine::SynthesizedAudio> SynthesizeContext(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id) override;
  base::Result<engine::SynthesizedAudio> SynthesizeForLocale(const std::string& text,
                                                             const std::string& voice_id,
                                                             const std::string& locale) override;
  base::Result<engine::SynthesizedAudio> SynthesizeContextForLocale(
      const base::Context& ctx, const std::string& text, const std::string& voice_id,
      const std::string& locale) override;

  // The Kokoro language loaded now ("" for the other families or when nothing is loaded).
  std::string ActiveLocale();

 private:
  base::Error ensureStartedLocked(const std::string& locale);
  base::Result<engine::SynthesizedAudio> synthesize(const base::Context& ctx,
                                                    const std::string& text,
                                                    const std::string& locale);

  const SherpaModelLoader loader_;
  const std::filesystem::path models_dir_;
  const VoiceConfig voice_;
  std::mutex mu_;
  std::shared_ptr<platform::AudioContext> audio_;
  double speed_ = 1.0;
  int64_t volume_ = 100;
  bool started_ = false;
  std::string output_device_;
  std::function<void()> on_complete_;
  std::unique_ptr<SherpaVoiceModel> tts_;
  std::string active_locale_;
  std::shared_ptr<engine::SampleBlockQueue> capture_;
  OperationRegistry operations_;
  CompletionTask completion_;
};

}  // namespace ombrel::tts
