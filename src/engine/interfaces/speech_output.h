// Interfaces of speech output: the cached player, the speech engines with their optional
// capabilities, and the on-disk cache of synthesised audio. Methods are in slot order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/audio_cache_records.h"
#include "engine/records/tts_request.h"

namespace ombrel::base {
template <typename T>
class Channel;
}

namespace ombrel::engine {

// Float sample blocks of the speech being played, for recording speech output.
using SampleBlockQueue = base::Channel<std::vector<float>>;

class TTSEngine {
 public:
  virtual ~TTSEngine() = default;
  virtual base::Error Cancel() = 0;
  // An empty queue stops the recording.
  virtual void SetCaptureChannel(std::shared_ptr<SampleBlockQueue> queue) = 0;
  virtual void SetOnComplete(std::function<void()> cb) = 0;
  virtual void SetSpeed(double speed) = 0;
  virtual void SetVolume(int64_t volume) = 0;
  virtual base::Error Speak(const std::string& text, const std::string& voice_id) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

// The eight TTSEngine methods with SpeakContext between Speak and Start.
class ContextTTSEngine : public virtual TTSEngine {
 public:
  virtual base::Error SpeakContext(const base::Context& ctx, const std::string& text,
                                   const std::string& voice_id) = 0;
};

class LocalizedTTSEngine {
 public:
  virtual ~LocalizedTTSEngine() = default;
  virtual base::Error SpeakForLocale(const std::string& text, const std::string& voice_id,
                                     const std::string& locale) = 0;
};

class ContextLocalizedTTSEngine {
 public:
  virtual ~ContextLocalizedTTSEngine() = default;
  virtual base::Error SpeakContextForLocale(const base::Context& ctx, const std::string& text,
                                            const std::string& voice_id,
                                            const std::string& locale) = 0;
};

class PlaybackStartingTTSEngine {
 public:
  virtual ~PlaybackStartingTTSEngine() = default;
  virtual base::Error SpeakContextForLocaleWithPlaybackStarted(
      const base::Context& ctx, const std::string& text, const std::string& voice_id,
      const std::string& locale, std::function<void()> playback_started) = 0;
};

// True: the player speaks no thinking fillers with this engine.
class FillerSkippingTTSEngine {
 public:
  virtual ~FillerSkippingTTSEngine() = default;
  virtual bool SkipFillerTTS() = 0;
};

// True: a failure of this engine is reported as it is, never answered by a fallback voice.
class FallbackRefusingTTSEngine {
 public:
  virtual ~FallbackRefusingTTSEngine() = default;
  virtual bool DisableFallbackTTS() = 0;
};

// Which engine speaks, when it is not the voice's own (the system voice speaking for a Piper
// voice whose program is missing): audio it made is cached apart from the voice's own, so a
// phrase never plays in one engine's sound after the voice speaks through the other.
class SpeakingEngineIdentity {
 public:
  virtual ~SpeakingEngineIdentity() = default;
  virtual std::string SpokenBy() const = 0;
};

// Plays this engine's speech on the named output device; empty or "default": the default one.
class OutputDeviceTTSEngine {
 public:
  virtual ~OutputDeviceTTSEngine() = default;
  virtual void SetOutputDeviceID(const std::string& device_id) = 0;
};

// A synthesised utterance: a WAV file in memory and its sample rate.
struct SynthesizedAudio {
  std::vector<uint8_t> WAV{};
  int64_t SampleRate = 0;
};

class TTSSynthesizer {
 public:
  virtual ~TTSSynthesizer() = default;
  virtual base::Result<SynthesizedAudio> Synthesize(const std::string& text,
                                                    const std::string& voice_id) = 0;
};

class ContextTTSSynthesizer {
 public:
  virtual ~ContextTTSSynthesizer() = default;
  virtual base::Result<SynthesizedAudio> SynthesizeContext(const base::Context& ctx,
                                                           const std::string& text,
                                                           const std::string& voice_id) = 0;
};

class LocalizedTTSSynthesizer {
 public:
  virtual ~LocalizedTTSSynthesizer() = default;
  virtual base::Result<SynthesizedAudio> SynthesizeForLocale(const std::string& text,
                                                             const std::string& voice_id,
                                                             const std::string& locale) = 0;
};

class ContextLocalizedTTSSynthesizer {
 public:
  virtual ~ContextLocalizedTTSSynthesizer() = default;
  virtual base::Result<SynthesizedAudio> SynthesizeContextForLocale(
      const base::Context& ctx, const std::string& text, const std::string& voice_id,
      const std::string& locale) = 0;
};

// Normalises a request against the pipeline's current configuration before it is played.
using TTSRequestNormalizer = std::function<TTSRequest(TTSRequest)>;

class CachedTTSPlayer {
 public:
  virtual ~CachedTTSPlayer() = default;
  virtual base::Error Cancel() = 0;
  virtual base::Error Play(const base::Context& ctx, const TTSRequest& req) = 0;
  virtual void SetEngine(std::shared_ptr<TTSEngine> engine) = 0;
  virtual void SetRequestNormalizer(TTSRequestNormalizer normalizer) = 0;
  virtual void SetVolume(int64_t volume) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
};

class AudioCache {
 public:
  virtual ~AudioCache() = default;
  virtual base::Error Clear() = 0;
  virtual base::Error Evict() = 0;
  // The cached file's path, empty when there is none.
  virtual std::string Get(const std::string& text, const std::string& voice_id,
                          const std::string& voice_settings_signature,
                          const std::string& personality_id, const std::string& speech_locale) = 0;
  virtual std::vector<AudioCacheEntry> GetRecentEntries(int64_t limit,
                                                        int64_t oldest_last_access) = 0;
  virtual AudioCacheHit GetVariant(const std::string& text, const std::string& voice_id,
                                   const std::string& voice_settings_signature,
                                   const std::string& personality_id,
                                   const std::string& speech_locale,
                                   const std::string& output_context_id,
                                   const std::string& output_policy_id,
                                   const std::vector<std::string>& producer_policy_ids) = 0;
  virtual base::Error Put(const std::string& text, const std::string& voice_id,
                          const std::string& voice_settings_signature,
                          const std::string& personality_id, const std::string& speech_locale,
                          const std::vector<uint8_t>& audio, const AudioCacheVariant& variant) = 0;
  // Forgets the entry stored at path and removes its file: audio that failed to play is not
  // offered again.
  virtual base::Error Remove(const std::string& path) = 0;
  struct CacheStats {
    int64_t TotalBytes = 0;
    int64_t EntryCount = 0;
  };
  virtual CacheStats Stats() = 0;
};

}  // namespace ombrel::engine
