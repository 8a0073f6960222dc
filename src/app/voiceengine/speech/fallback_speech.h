// Spoken answers do not fall silent when the selected voice's engine fails: the primary engine
// is wrapped so that a failure other than a cancellation speaks the same text once more with a
// freshly built system voice, which lives for that one utterance. Engines that refuse a
// fallback (silent, tone) report their failure as it is. Synthesis never falls back.
//
// Nothing here takes a lock; speaking runs on the caller's task.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/interfaces/speech_output.h"

namespace ombrel::app {

class SpeechAssembly;

// The service state the spoken fallback reads.
struct FallbackSpeechHost {
  std::function<std::string()> activeVoiceID{};   // the running engine's voice
  std::function<std::string()> profileVoiceID{};  // the active profile's voice
  std::function<std::shared_ptr<engine::TTSEngine>()> createFallbackTTSEngine{};
};

// The given voice trimmed; else the active voice; else the active profile's voice.
std::string resolvePlaybackVoiceID(const FallbackSpeechHost& host, const std::string& voice_id);

// One engine speaking through the richest operation it offers; locale and playback notice
// are dropped for engines without them.
base::Error speakTTSEngineContext(const base::Context& ctx, engine::TTSEngine& engine,
                                  const std::string& text, const std::string& voice_id);
base::Error speakTTSEngineContextWithPlaybackStarted(const base::Context& ctx,
                                                     engine::TTSEngine& engine,
                                                     const std::string& text,
                                                     const std::string& voice_id,
                                                     std::function<void()> playback_started,
                                                     const std::string& locale);

// The engine (may be null: straight to the system voice), then the fallback.
base::Error speakWithFallback(const FallbackSpeechHost& host,
                              const std::shared_ptr<engine::TTSEngine>& engine,
                              const std::string& text, const std::string& voice_id,
                              std::function<void()> on_complete);
// The same with a context, checked before each step; a done context's error wins.
base::Error speakWithFallbackContextAndPlaybackStarted(
    const FallbackSpeechHost& host, const base::Context& ctx,
    const std::shared_ptr<engine::TTSEngine>& engine, const std::string& text,
    const std::string& voice_id, const std::string& locale, std::function<void()> on_complete,
    std::function<void()> playback_started);

class serviceFallbackTTSEngine final : public engine::ContextTTSEngine,
                                       public engine::PlaybackStartingTTSEngine,
                                       public engine::LocalizedTTSEngine,
                                       public engine::ContextLocalizedTTSEngine,
                                       public engine::TTSSynthesizer,
                                       public engine::ContextTTSSynthesizer,
                                       public engine::LocalizedTTSSynthesizer,
                                       public engine::ContextLocalizedTTSSynthesizer,
                                       public engine::FillerSkippingTTSEngine,
                                       public engine::FallbackRefusingTTSEngine,
                                       public engine::SpeakingEngineIdentity {
 public:
  // Without a host every speech and synthesis fails; without a primary everything is spoken
  // by the fallback.
  serviceFallbackTTSEngine(std::shared_ptr<const FallbackSpeechHost> service,
                           std::shared_ptr<engine::TTSEngine> primary);

  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue> queue) override;
  // Set by its user before it speaks; not guarded against a change during an utterance.
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double speed) override;
  void SetVolume(int64_t volume) override;
  base::Error Speak(const std::string& text, const std::string& voice_id) override;
  base::Error SpeakContext(const base::Context& ctx, const std::string& text,
                           const std::string& voice_id) override;
  base::Error Start() override;
  base::Error Stop() override;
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
  bool SkipFillerTTS() override;
  bool DisableFallbackTTS() override;
  // The primary's: what it synthesises is what the cache keeps.
  std::string SpokenBy() const override;

  const std::shared_ptr<engine::TTSEngine>& primary() const { return primary_; }

 private:
  base::Error fallbackAfterFailure(const base::Context& ctx, const std::string& text,
                                   const std::string& voice_id, const std::string& locale,
                                   std::function<void()> started);

  // The completion callback as it is now; SetOnComplete may run on another task meanwhile.
  std::function<void()> onComplete() const;

  const std::shared_ptr<const FallbackSpeechHost> service_;
  const std::shared_ptr<engine::TTSEngine> primary_;
  mutable std::mutex onCompleteMu_;
  std::function<void()> onComplete_;  // guarded by onCompleteMu_
};

// Bound to the UI: the running engine's primary (null while stopped: the system voice).
base::Error SpeakWithFallback(const FallbackSpeechHost& host,
                              const std::shared_ptr<engine::TTSEngine>& active,
                              const std::string& text, const std::string& voice_id);
// For callers holding the account-authority lease: a cloud voice is built anew with the lease
// gateway client (and not kept); any other voice speaks with the running engine's primary.
base::Error SpeakWithAuthorityLeaseFallback(const FallbackSpeechHost& host,
                                            const SpeechAssembly& assembly,
                                            const std::shared_ptr<engine::TTSEngine>& active,
                                            const std::string& text, const std::string& voice_id);

}  // namespace ombrel::app
