// The two engines that speak no words: SilentEngine gives no sound at all, ToneEngine answers
// every utterance with the confirmation tone. Neither can synthesise, both keep fillers quiet
// and refuse a fallback voice. They keep no mutable state, so any task may call them.
#pragma once

#include <memory>

#include "engine/interfaces/speech_output.h"
#include "platform/audio/audio_context.h"

namespace ombrel::tts {

class SilentEngine final : public engine::ContextTTSEngine,
                           public engine::PlaybackStartingTTSEngine,
                           public engine::FillerSkippingTTSEngine,
                           public engine::FallbackRefusingTTSEngine {
 public:
  base::Error Cancel() override { return {}; }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string&, const std::string&) override { return {}; }
  base::Error SpeakContext(const base::Context& ctx, const std::string&,
                           const std::string&) override {
    return ctx.Err();
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                       const std::string&, const std::string&,
                                                       const std::string&,
                                                       std::function<void()>) override {
    return ctx.Err();
  }
  bool SkipFillerTTS() override { return true; }
  bool DisableFallbackTTS() override { return true; }
};

// The tone plays through the shared audio context; without one it succeeds silently.
class ToneEngine final : public engine::ContextTTSEngine,
                         public engine::PlaybackStartingTTSEngine,
                         public engine::FillerSkippingTTSEngine,
                         public engine::FallbackRefusingTTSEngine {
 public:
  explicit ToneEngine(std::shared_ptr<platform::AudioContext> audio) : audio_(std::move(audio)) {}

  // A playing tone ends with its context or after its 120 ms.
  base::Error Cancel() override { return {}; }
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()>) override {}
  void SetSpeed(double) override {}
  void SetVolume(int64_t) override {}
  base::Error Speak(const std::string& text, const std::string& voice_id) override;
  base::Error SpeakContext(const base::Context& ctx, const std::string& text,
                           const std::string& voice_id) override;
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                       const std::string& text,
                                                       const std::string& voice_id,
                                                       const std::string& locale,
                                                       std::function<void()> started) override;
  bool SkipFillerTTS() override { return true; }
  bool DisableFallbackTTS() override { return true; }

 private:
  const std::shared_ptr<platform::AudioContext> audio_;
};

}  // namespace ombrel::tts
