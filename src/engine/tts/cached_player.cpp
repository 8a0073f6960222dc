#include "engine/tts/cached_player.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/interfaces/tts_dispatch.h"
#include "engine/records/tts_request.h"
#include "engine/tts/sanitize.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/sound/wav.h"
#include "engine/tts/sound/wav_files.h"

namespace ombrel::tts {

namespace {

using engine::TTSRequest;

bool SameVoiceContext(const TTSRequest& a, const TTSRequest& b) {
  return a.VoiceID == b.VoiceID && a.VoiceSettingsSignature == b.VoiceSettingsSignature &&
         a.PersonalityID == b.PersonalityID && a.SpeechLocale == b.SpeechLocale;
}

// Every member of each list occurs in the other, in any order and number.
bool SameMembers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto within = [](const auto& x, const auto& y) {
    return std::all_of(x.begin(), x.end(), [&](const std::string& s) {
      return std::find(y.begin(), y.end(), s) != y.end();
    });
  };
  return within(a, b) && within(b, a);
}

bool SameOutputContext(const TTSRequest& a, const TTSRequest& b) {
  return SameVoiceContext(a, b) && a.OutputContextID == b.OutputContextID &&
         a.OutputPolicyID == b.OutputPolicyID &&
         SameMembers(a.OutputProducerPolicyIDs, b.OutputProducerPolicyIDs);
}

bool IsCancellation(const base::Error& err) {
  return base::Is(err, base::ContextCanceled()) || base::Is(err, base::DeadlineExceeded());
}

}  // namespace

struct cachedTTSPlayer::Snapshot {
  std::shared_ptr<engine::TTSEngine> engine;
  int64_t volume;
  engine::TTSRequestNormalizer normalize;
  PlaybackStartedFunc started;  // once-only
};

cachedTTSPlayer::cachedTTSPlayer(std::shared_ptr<engine::TTSEngine> engine,
                                 std::shared_ptr<engine::AudioCache> cache,
                                 std::shared_ptr<platform::AudioContext> audio, int64_t volume,
                                 base::RandomSource& random)
    : cache_(std::move(cache)),
      audio_(std::move(audio)),
      random_(random),
      engine_(std::move(engine)),
      volume_(ClampVolume(volume)) {}

base::Error cachedTTSPlayer::Start() {
  std::shared_lock lk(mu_);
  return engine_ ? engine_->Start() : base::Error();
}

base::Error cachedTTSPlayer::Stop() {
  std::shared_ptr<engine::TTSEngine> engine;
  {
    std::shared_lock lk(mu_);
    engine = engine_;
  }
  if (!engine) return {};
  base::Error cancelled = engine->Cancel();
  base::Error stopped = engine->Stop();
  return stopped ? stopped : cancelled;
}

base::Error cachedTTSPlayer::Cancel() {
  std::shared_lock lk(mu_);
  return engine_ ? engine_->Cancel() : base::Error();
}

void cachedTTSPlayer::SetEngine(std::shared_ptr<engine::TTSEngine> engine) {
  int64_t volume;
  {
    std::unique_lock lk(mu_);
    if (engine_) static_cast<void>(engine_->Stop());
    engine_ = engine;
    volume = volume_;
  }
  if (engine) engine->SetVolume(volume);
}

void cachedTTSPlayer::SetRequestNormalizer(engine::TTSRequestNormalizer normalizer) {
  std::unique_lock lk(mu_);
  normalize_ = std::move(normalizer);
}

void cachedTTSPlayer::SetVolume(int64_t volume) {
  volume = ClampVolume(volume);
  std::shared_ptr<engine::TTSEngine> engine;
  {
    std::unique_lock lk(mu_);
    volume_ = volume;
    engine = engine_;
  }
  if (engine) engine->SetVolume(volume);
}

base::Error cachedTTSPlayer::Play(const base::Context& ctx, const TTSRequest& in) {
  Snapshot s;
  {
    std::shared_lock lk(mu_);
    s.engine = engine_;
    s.volume = volume_;
    s.normalize = normalize_;
  }
  if (!s.engine) return base::Error::New("no speech engine");
  TTSRequest req = s.normalize ? s.normalize(in) : in;
  // Called again later, the normaliser tells whether the request's context has changed since.
  auto renormalize = [&] { return s.normalize ? s.normalize(in) : req; };
  if (req.OnPlaybackStarted) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    s.started = [fired, cb = req.OnPlaybackStarted] {
      if (!fired->exchange(true)) cb();
    };
  }

  std::vector<std::string> candidates{req.Text};
  for (const std::string& v : req.Variants) {
    if (std::find(candidates.begin(), candidates.end(), v) == candidates.end()) {
      candidates.push_back(v);
    }
  }
  size_t pick = 0;
  if (candidates.size() > 1) {
    if (auto r = random_.UniformInt(candidates.size())) pick = *r;
  }
  const std::string text = SanitizeSpeechText(candidates[pick]);
  if (text.empty()) return {};
  if (req.OnTextResolved) req.OnTextResolved(text);

  if (engine::FillerQualificationFixture(req)) {
    return playFillerQualificationFixture(ctx, text, s.volume, s.started);
  }
  if (req.IsFiller) {
    auto skipping = std::dynamic_pointer_cast<engine::FillerSkippingTTSEngine>(s.engine);
    if (skipping && skipping->SkipFillerTTS()) return {};
  }
  if (base::Error err = ctx.Err()) return err;

  // Audio is kept by the engine that made it as well as by the voice.
  const std::string spokenBy = engine::SpokenBy(s.engine.get());
  auto keyed = [&spokenBy](const TTSRequest& r) { return engine::SpokenSignature(r.VoiceSettingsSignature, spokenBy); };
  if (cache_) {
    engine::AudioCacheHit hit;
    if (!req.Variants.empty()) {
      hit = cache_->GetVariant(text, req.VoiceID, keyed(req), req.PersonalityID,
                               req.SpeechLocale, req.OutputContextID, req.OutputPolicyID,
                               req.OutputProducerPolicyIDs);
    }
    if (hit.Path.empty()) {
      hit = {cache_->Get(text, req.VoiceID, keyed(req), req.PersonalityID,
                         req.SpeechLocale),
             true};
    }
    if (!hit.Path.empty()) {
      TTSRequest now = renormalize();
      const bool current =
          hit.IsPrimary ? SameVoiceContext(req, now) : SameOutputContext(req, now);
      if (current) {
        base::Error err = PlayFile(ctx, s, hit.Path);
        // Audio that failed to play would fail again: it leaves the cache.
        if (err && !ctx.IsDone() && !IsCancellation(err)) static_cast<void>(cache_->Remove(hit.Path));
        return err;
      }
      req = std::move(now);
    }
  }

  auto synthesized =
      engine::SynthesizeThroughEngine(ctx, s.engine, text, req.VoiceID, req.SpeechLocale);
  if (base::Error err = ctx.Err()) return err;
  if (!synthesized) {
    if (IsCancellation(synthesized.error())) return synthesized.error();
    // Told of the failure, an engine whose speaking is this same synthesis does not run it
    // again; one that speaks some other way (or a fallback voice) still gets its turn.
    return SpeakDirectly(engine::WithFailedSynthesis(ctx, text, synthesized.error()), s, req,
                         text);
  }
  if (!synthesized->has_value()) return SpeakDirectly(ctx, s, req, text);
  const std::vector<uint8_t>& wav = (*synthesized)->WAV;

  TTSRequest now = renormalize();
  if (SameVoiceContext(req, now)) {
    if (cache_) {
      static_cast<void>(cache_->Put(text, req.VoiceID, keyed(req),
                                    req.PersonalityID, req.SpeechLocale, wav, {}));
    }
  } else {
    req = std::move(now);
  }
  if (base::Error err = ctx.Err()) return err;
  auto file = TempWAVFile::Create(wav);
  if (!file) return SpeakDirectly(ctx, s, req, text);
  return PlayFile(ctx, s, file->path().string());
}

base::Error cachedTTSPlayer::PlayFile(const base::Context& ctx, const Snapshot& s,
                                      const std::string& path) {
  return playerPlayback(ctx, audio_.get(), path, s.volume, s.started);
}

base::Error cachedTTSPlayer::SpeakDirectly(const base::Context& ctx, const Snapshot& s,
                                           const TTSRequest& req, const std::string& text) {
  return engine::SpeakThroughEngine(ctx, s.engine, text, req.VoiceID, req.SpeechLocale,
                                    s.started);
}

}  // namespace ombrel::tts
