// The one object through which the pipeline's speech loop turns a speech request into sound:
// it picks the words (the text or one of its variants), sanitises them, looks for ready audio
// in the cache and otherwise has the current engine synthesise it, stores it and plays it.
// Engines that cannot synthesise speak directly, and so does one whose synthesis failed; that
// one is told of the failure (engine/tts_dispatch.h), so the same synthesis is not run twice. Before cached audio is played, and again
// before fresh audio is stored, the request's voice context is checked against the current
// one (the request normaliser, called again), so audio of an outdated voice, personality or
// locale is never played from the cache nor stored.
//
// The lock guards only the engine, the volume and the normaliser: Play copies them and lets
// go, so a long utterance never holds up a cancellation or an engine swap.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "base/crypto/random.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/sound/playback.h"
#include "platform/audio/audio_context.h"

namespace ombrel::tts {

class cachedTTSPlayer final : public engine::CachedTTSPlayer {
 public:
  // cache may be null (nothing is looked up or stored); audio may be null (playback fails).
  cachedTTSPlayer(std::shared_ptr<engine::TTSEngine> engine,
                  std::shared_ptr<engine::AudioCache> cache,
                  std::shared_ptr<platform::AudioContext> audio, int64_t volume,
                  base::RandomSource& random = base::SystemRandom());

  base::Error Cancel() override;
  base::Error Play(const base::Context& ctx, const engine::TTSRequest& req) override;
  void SetEngine(std::shared_ptr<engine::TTSEngine> engine) override;
  void SetRequestNormalizer(engine::TTSRequestNormalizer normalizer) override;
  void SetVolume(int64_t volume) override;
  base::Error Start() override;
  base::Error Stop() override;

 private:
  struct Snapshot;
  base::Error PlayFile(const base::Context& ctx, const Snapshot& s, const std::string& path);
  base::Error SpeakDirectly(const base::Context& ctx, const Snapshot& s,
                            const engine::TTSRequest& req, const std::string& text);

  const std::shared_ptr<engine::AudioCache> cache_;
  const std::shared_ptr<platform::AudioContext> audio_;
  base::RandomSource& random_;
  std::shared_mutex mu_;
  std::shared_ptr<engine::TTSEngine> engine_;
  int64_t volume_;
  engine::TTSRequestNormalizer normalize_;
};

}  // namespace ombrel::tts
