#include "app/voiceengine/speech/cloud_speech_engine.h"

#include "engine/tts/engines/openrouter_engine.h"

namespace ombrel::app {

speechLocaleCloudTTSEngine::speechLocaleCloudTTSEngine(std::shared_ptr<tts::OpenRouterTTS> engine,
                                                       EngineForLocale newEngine)
    : engine_(std::move(engine)), newEngine_(std::move(newEngine)) {}

base::Error speechLocaleCloudTTSEngine::Cancel() { return engine_->Cancel(); }
void speechLocaleCloudTTSEngine::SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> q) {
  engine_->SetCaptureChannel(std::move(q));
}
void speechLocaleCloudTTSEngine::SetOnComplete(std::function<void()> cb) {
  {
    std::lock_guard lk(mu_);
    onComplete_ = cb;
  }
  engine_->SetOnComplete(std::move(cb));
}
void speechLocaleCloudTTSEngine::SetSpeed(double speed) { engine_->SetSpeed(speed); }
void speechLocaleCloudTTSEngine::SetVolume(int64_t volume) { engine_->SetVolume(volume); }
base::Error speechLocaleCloudTTSEngine::Speak(const std::string& text, const std::string& voice) {
  return engine_->Speak(text, voice);
}
base::Error speechLocaleCloudTTSEngine::Start() { return engine_->Start(); }
base::Error speechLocaleCloudTTSEngine::Stop() { return engine_->Stop(); }

std::shared_ptr<tts::OpenRouterTTS> speechLocaleCloudTTSEngine::forLocale(
    const std::string& locale) {
  std::shared_ptr<tts::OpenRouterTTS> e = newEngine_(locale);
  std::lock_guard lk(mu_);
  if (onComplete_) e->SetOnComplete(onComplete_);
  return e;
}

base::Error speechLocaleCloudTTSEngine::SpeakForLocale(const std::string& text,
                                                       const std::string& voice_id,
                                                       const std::string& locale) {
  return SpeakContextForLocale(base::Context::Background(), text, voice_id, locale);
}

base::Error speechLocaleCloudTTSEngine::SpeakContextForLocale(const base::Context& ctx,
                                                              const std::string& text,
                                                              const std::string& voice_id,
                                                              const std::string& locale) {
  return forLocale(locale)->SpeakContextForLocaleWithPlaybackStarted(ctx, text, voice_id, locale,
                                                                     nullptr);
}

base::Result<engine::SynthesizedAudio> speechLocaleCloudTTSEngine::Synthesize(
    const std::string& text, const std::string& voice_id) {
  return engine_->Synthesize(text, voice_id);
}

base::Result<engine::SynthesizedAudio> speechLocaleCloudTTSEngine::SynthesizeContext(
    const base::Context& ctx, const std::string& text, const std::string& voice_id) {
  return engine_->SynthesizeContext(ctx, text, voice_id);
}

base::Result<engine::SynthesizedAudio> speechLocaleCloudTTSEngine::SynthesizeForLocale(
    const std::string& text, const std::string& voice_id, const std::string& locale) {
  return SynthesizeContextForLocale(base::Context::Background(), text, voice_id, locale);
}

base::Result<engine::SynthesizedAudio> speechLocaleCloudTTSEngine::SynthesizeContextForLocale(
    const base::Context& ctx, const std::string& text, const std::string& voice_id,
    const std::string& locale) {
  return forLocale(locale)->SynthesizeContext(ctx, text, voice_id);
}

}  // namespace ombrel::app
