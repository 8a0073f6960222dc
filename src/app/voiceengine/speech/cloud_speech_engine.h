// The engine of a cloud voice as the voice engine hands it out: the cloud engine itself, plus
// speaking and synthesis bound to another response locale, each through a fresh cloud engine
// made for that locale. It offers no playback-aware speaking.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/interfaces/speech_output.h"

namespace ombrel::tts {
class OpenRouterTTS;
}

namespace ombrel::app {

class speechLocaleCloudTTSEngine final : public engine::TTSEngine,
                                         public engine::LocalizedTTSEngine,
                                         public engine::ContextLocalizedTTSEngine,
                                         public engine::TTSSynthesizer,
                                         public engine::ContextTTSSynthesizer,
                                         public engine::LocalizedTTSSynthesizer,
                                         public engine::ContextLocalizedTTSSynthesizer {
 public:
  // A fresh, unstarted cloud engine whose requests carry the locale as response locale.
  using EngineForLocale = std::function<std::shared_ptr<tts::OpenRouterTTS>(const std::string&)>;
  speechLocaleCloudTTSEngine(std::shared_ptr<tts::OpenRouterTTS> engine, EngineForLocale newEngine);

  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> queue) override;
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double speed) override;
  void SetVolume(int64_t volume) override;
  base::Error Speak(const std::string& text, const std::string& voice_id) override;
  base::Error Start() override;
  base::Error Stop() override;

  base::Error SpeakForLocale(const std::string& text, const std::string& voice_id,
                             const std::string& locale) override;
  base::Error SpeakContextForLocale(const base::Context& ctx, const std::string& text,
                                    const std::string& voice_id,
                                    const std::string& locale) override;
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

 private:
  std::shared_ptr<tts::OpenRouterTTS> forLocale(const std::string& locale);

  const std::shared_ptr<tts::OpenRouterTTS> engine_;
  const EngineForLocale newEngine_;
  std::mutex mu_;
  std::function<void()> onComplete_;  // handed on to the locale-bound engines
};

}  // namespace ombrel::app
