// The cloud voices: an injected synthesis function (the gateway's speech generation, bound by
// the voice engine service to a response language) returns the audio as base64; the engine
// recognises WAV, MP3 or raw 16-bit mono PCM, makes a mono WAV of it and plays it on the
// default output device; a reply without samples is an error ("openrouter tts: empty audio"). Nothing is serialised: utterances and syntheses may overlap, each
// registered so that Cancel reaches it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/operation_registry.h"
#include "engine/tts/engines/speaking_engine.h"
#include "platform/audio/audio_context.h"

namespace ombrel::tts {

struct CloudAudio {
  std::string base64;
  int64_t sample_rate = 0;
};
// Stops and returns when its context ends.
using SynthesizeFn = std::function<base::Result<CloudAudio>(
    const base::Context&, const std::string& text, const std::string& voice_id)>;

class OpenRouterTTS final : public PlayingTTSEngine,
                            public engine::TTSSynthesizer,
                            public engine::ContextTTSSynthesizer {
 public:
  OpenRouterTTS(SynthesizeFn synthesize, std::shared_ptr<platform::AudioContext> audio);

  base::Error Start() override { return {}; }
  base::Error Stop() override { return Cancel(); }  // later operations run normally
  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double) override {}  // cloud voices have no adjustable speed
  void SetVolume(int64_t volume) override;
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

 private:
  base::Result<engine::SynthesizedAudio> synthesizeContext(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id);

  const SynthesizeFn synthesize_;
  const std::shared_ptr<platform::AudioContext> audio_;
  std::mutex mu_;
  int64_t volume_ = 100;
  std::function<void()> on_complete_;
  OperationRegistry operations_;
  CompletionTask completion_;
};

// What the cloud's bytes are: a WAV (with the reported rate; passed through when its header is
// already the canonical one, else its chunks walked into that form, stereo 16-bit down-mixed),
// an MP3 (decoded) or raw 16-bit mono PCM at the reported rate.
base::Result<engine::SynthesizedAudio> CloudAudioToWAV(std::span<const uint8_t> audio,
                                                       int64_t sample_rate);

}  // namespace ombrel::tts
