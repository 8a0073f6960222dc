#include "engine/tts/engines/sapi_engine.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "engine/interfaces/filler_qualification_synthesis.h"
#include "engine/tts/sound/playback.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/sound/wav.h"
#include "platform/speech/system_voice.h"

namespace ombrel::tts {
namespace {

base::Error NotInitialized() { return base::Error::New("SAPI not initialized"); }

// One playback context for every utterance, made at the first: each new one connects to the
// sound server again. A stream that cannot be opened drops it, so a restarted server is found.
class SharedPlaybackContext {
 public:
  base::Result<std::shared_ptr<platform::AudioContext>> Get() {
    std::lock_guard lk(mu_);
    if (!audio_) {
      auto made = platform::InitAudioContext();
      if (!made) return base::Fail(made.error());
      audio_ = std::move(*made);
    }
    return audio_;
  }
  void Drop(const std::shared_ptr<platform::AudioContext>& audio) {
    std::lock_guard lk(mu_);
    if (audio_ == audio) audio_.reset();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<platform::AudioContext> audio_;
};

// Never destroyed: the sound server's client threads must not be torn down at exit.
SharedPlaybackContext& PlaybackContext() {
  static auto* shared = new SharedPlaybackContext();
  return *shared;
}

base::Error PlayPCM(const base::Context& ctx, const std::vector<uint8_t>& pcm, int64_t volume,
                    PlaybackStartedFunc started) {
  std::shared_ptr<platform::AudioContext> audio =
      TRY_WRAP(PlaybackContext().Get(), "SAPI playback context");
  std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const uint8_t>(pcm), kSAPISampleRate);
  TRY(applyWAVVolume(wav, volume));
  base::Error err = playWAVBytesWithPlaybackStarted(ctx, audio.get(), wav, std::move(started));
  if (base::Is(err, ErrPlaybackStreamOpen())) PlaybackContext().Drop(audio);
  return err;
}

}  // namespace

SAPIProbeFunc probeSAPIVoice = platform::ProbeSystemVoice;
SAPISynthesizeFunc synthesizeSAPIPCM = [](const base::Context& ctx, const std::string& text,
                                          int rate) {
  return synthesizeSAPIPCMWithQualification(ctx, text, rate, nullptr);
};
SAPIPlayFunc playSAPIPCM = PlayPCM;

int SAPIRate(double speed) {
  if (speed <= 0.5) return -10;
  if (speed >= 2) return 10;
  return static_cast<int>(std::trunc(10 * (speed - 1)));
}

base::Result<std::vector<uint8_t>> synthesizeSAPIPCMWithQualification(
    const base::Context& ctx, const std::string& text, int rate,
    const std::shared_ptr<engine::FillerQualificationSynthesis>& hooks) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (!hooks) return platform::SynthesizeSystemVoicePCM(ctx, text, rate, nullptr);
  platform::SystemVoiceObserver observer;
  observer.started = [&] { hooks->Started(); };
  observer.pending = [&] { hooks->Pending(); };
  observer.finished = [&] { hooks->Finished(); };
  // The synthesiser stands paused inside its own callback while the run holds it; the hold
  // always ends in an error, so a held filler never yields audio.
  if (hooks->HoldRequired()) {
    observer.hold = [&](const base::Context& c) { return hooks->Hold(c); };
  }
  return platform::SynthesizeSystemVoicePCM(ctx, text, rate, &observer);
}

struct SAPIEngine::Utterance {
  std::unique_lock<std::mutex> speaking;
  base::CancelableContext ctx;
  SAPIEngine* engine;
  double speed;
  int64_t volume;
  std::function<void()> on_complete;

  ~Utterance() {
    ctx.cancel();
    std::lock_guard lk(engine->mu_);
    engine->cancel_ = nullptr;
  }
};

SAPIEngine::SAPIEngine(std::shared_ptr<engine::FillerQualificationSynthesis> hooks)
    : hooks_(std::move(hooks)) {}

SAPIEngine::~SAPIEngine() = default;

base::Error SAPIEngine::Start() {
  TRY(probeSAPIVoice());
  std::lock_guard lk(mu_);
  started_ = true;
  return {};
}

base::Error SAPIEngine::Stop() {
  {
    std::lock_guard lk(mu_);
    started_ = false;
    if (cancel_) cancel_();
  }
  std::lock_guard wait(speak_mu_);  // the running utterance has ended
  return {};
}

base::Error SAPIEngine::Cancel() {
  std::lock_guard lk(mu_);
  if (cancel_) cancel_();
  return {};
}

void SAPIEngine::SetOnComplete(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  on_complete_ = std::move(cb);
}

void SAPIEngine::SetSpeed(double speed) {
  std::lock_guard lk(mu_);
  speed_ = speed;
}

void SAPIEngine::SetVolume(int64_t volume) {
  std::lock_guard lk(mu_);
  volume_ = ClampVolume(volume);
}

base::Result<std::unique_ptr<SAPIEngine::Utterance>> SAPIEngine::begin(const base::Context& ctx) {
  std::unique_lock speaking(speak_mu_);
  if (base::Error err = ctx.Err()) return base::Fail(err);
  std::lock_guard lk(mu_);
  if (!started_) return base::Fail(NotInitialized());
  std::unique_ptr<Utterance> u(
      new Utterance{std::move(speaking), base::WithCancel(ctx), this, speed_, volume_, on_complete_});
  cancel_ = u->ctx.cancel;
  return u;
}

base::Error SAPIEngine::SpeakContextForLocaleWithPlaybackStarted(const base::Context& ctx,
                                                                 const std::string& text,
                                                                 const std::string&,
                                                                 const std::string&,
                                                                 std::function<void()> started) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return {};
  std::unique_ptr<Utterance> u = TRY(begin(ctx));
  const int rate = SAPIRate(u->speed);
  base::Result<std::vector<uint8_t>> pcm;
  if (hooks_) {
    if (!hooks_->Current()) return base::ContextCanceled();
    pcm = synthesizeSAPIPCMWithQualification(u->ctx.ctx, clean, rate, hooks_);
  } else {
    pcm = synthesizeSAPIPCM(u->ctx.ctx, clean, rate);
  }
  if (!pcm) return pcm.error();
  if (base::Error err = u->ctx.ctx.Err()) return err;
  if (hooks_ && !hooks_->Current()) return base::ContextCanceled();
  TRY(playSAPIPCM(u->ctx.ctx, *pcm, u->volume, std::move(started)));
  std::function<void()> on_complete = std::move(u->on_complete);
  u.reset();  // the utterance has ended
  completion_.Start(std::move(on_complete));
  return {};
}

base::Result<engine::SynthesizedAudio> SAPIEngine::SynthesizeContext(const base::Context& ctx,
                                                                     const std::string& text,
                                                                     const std::string&) {
  const std::string clean = SanitizeSpeechText(text);
  if (clean.empty()) return base::Failf("empty text");
  std::unique_ptr<Utterance> u = TRY(begin(ctx));
  std::vector<uint8_t> pcm = TRY(synthesizeSAPIPCM(u->ctx.ctx, clean, SAPIRate(u->speed)));
  if (base::Error err = u->ctx.ctx.Err()) return base::Fail(err);
  return engine::SynthesizedAudio{EncodeWAVS16LE(std::span<const uint8_t>(pcm), kSAPISampleRate),
                                  kSAPISampleRate};
}

base::Error playFillerQualificationFixture(const base::Context& ctx, const std::string& text,
                                           int64_t volume, PlaybackStartedFunc started) {
  std::shared_ptr<engine::FillerQualificationSynthesis> hooks =
      engine::FillerQualificationNativeSynthesis(ctx);
  if (!hooks) return base::Error::New("filler qualification has no owned native speech context");
  if (base::Error err = ctx.Err()) return err;
  SAPIEngine engine(hooks);
  TRY(engine.Start());
  engine.SetVolume(volume);
  base::Error err =
      engine.SpeakContextForLocaleWithPlaybackStarted(ctx, text, "", "en-US", std::move(started));
  static_cast<void>(engine.Stop());
  return err;
}

}  // namespace ombrel::tts
