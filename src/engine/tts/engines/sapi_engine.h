// The system voice: the operating system's own synthesiser (espeak-ng here), speaking with its
// default voice whatever voice or locale is asked for. It synthesises into memory as 22,050 Hz
// 16-bit mono PCM, then plays the samples through WAV playback on the default output device,
// through one audio context that every system-voice utterance shares, opened at the first. It
// is also the voice other engines fall back to.
//
// One utterance at a time per engine, playback included (speakMu); a second caller waits.
// Lock order: speakMu before mu.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/interfaces/speech_output.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/engines/speaking_engine.h"

namespace ombrel::engine {
class FillerQualificationSynthesis;
}

namespace ombrel::tts {

inline constexpr int64_t kSAPISampleRate = 22050;

class SAPIEngine final : public PlayingTTSEngine,
                         public engine::ContextTTSSynthesizer,
                         public engine::SpeakingEngineIdentity {
 public:
  // hooks: those of a filler-qualification run, for the fixture only.
  explicit SAPIEngine(std::shared_ptr<engine::FillerQualificationSynthesis> hooks = nullptr);
  ~SAPIEngine() override;

  // Probes the synthesiser; until it succeeds every utterance fails with "SAPI not initialized".
  base::Error Start() override;
  // Cancels the running utterance and returns once it has ended.
  base::Error Stop() override;
  base::Error Cancel() override;
  void SetCaptureChannel(std::shared_ptr<engine::SampleBlockQueue>) override {}
  void SetOnComplete(std::function<void()> cb) override;
  void SetSpeed(double speed) override;
  void SetVolume(int64_t volume) override;
  base::Error SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                       const std::string& text,
                                                       const std::string& voice_id,
                                                       const std::string& locale,
                                                       std::function<void()> started) override;
  // The WAV at 22,050 Hz; "empty text" when nothing is left to say after sanitising.
  base::Result<engine::SynthesizedAudio> SynthesizeContext(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id) override;
  std::string SpokenBy() const override { return "system-voice"; }

 private:
  struct Utterance;
  base::Result<std::unique_ptr<Utterance>> begin(const base::Context& ctx);

  const std::shared_ptr<engine::FillerQualificationSynthesis> hooks_;
  std::mutex speak_mu_;
  std::mutex mu_;
  bool started_ = false;
  double speed_ = 1.0;
  int64_t volume_ = 100;
  base::CancelFunc cancel_;
  std::function<void()> on_complete_;
  CompletionTask completion_;
};

// The system's rate for a speaking speed: -10 at 0.5 or less, 10 at 2 or more, else
// 10 × (speed - 1) cut toward zero.
int SAPIRate(double speed);

// The engine's replaceable module operations.
using SAPIProbeFunc = std::function<base::Error()>;
using SAPISynthesizeFunc = std::function<base::Result<std::vector<uint8_t>>(
    const base::Context&, const std::string& text, int rate)>;
using SAPIPlayFunc = std::function<base::Error(const base::Context&, const std::vector<uint8_t>& pcm,
                                               int64_t volume, PlaybackStartedFunc)>;
extern SAPIProbeFunc probeSAPIVoice;
extern SAPISynthesizeFunc synthesizeSAPIPCM;
extern SAPIPlayFunc playSAPIPCM;

// Synthesis observed (and, in the hold mode, held) by a qualification run's hooks.
base::Result<std::vector<uint8_t>> synthesizeSAPIPCMWithQualification(
    const base::Context& ctx, const std::string& text, int rate,
    const std::shared_ptr<engine::FillerQualificationSynthesis>& hooks);

// The filler of a qualification run, spoken natively with the run's hooks: "filler
// qualification has no owned native speech context" when the context carries none.
base::Error playFillerQualificationFixture(const base::Context& ctx, const std::string& text,
                                           int64_t volume, PlaybackStartedFunc started);

}  // namespace ombrel::tts
