// The on-disk cache of synthesised speech: one WAV file per utterance in one folder, indexed
// by "index.json" beside them, with the least recently used utterances removed once the files
// together exceed a byte maximum. Beside each WAV file a small "<name>.json" holds its own
// entry, so that a damaged index can be rebuilt from the files present.
//
// Every operation holds the cache's one lock from start to end, file work included. The index
// is read once, when the cache is made, and replaced (never written in place) after every
// change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "base/crypto/random.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/cache/audio_cache_index.h"

namespace ombrel::tts {

inline constexpr int64_t kDefaultAudioCacheMaxBytes = 524288000;  // 500 MiB
inline constexpr char kAudioCacheIndexFile[] = "index.json";

class FileAudioCache final : public engine::AudioCache {
 public:
  base::Error Clear() override;
  base::Error Evict() override;
  std::string Get(const std::string& text, const std::string& voice_id,
                  const std::string& voice_settings_signature, const std::string& personality_id,
                  const std::string& speech_locale) override;
  std::vector<engine::AudioCacheEntry> GetRecentEntries(int64_t limit, int64_t since) override;
  engine::AudioCacheHit GetVariant(const std::string& text, const std::string& voice_id,
                                   const std::string& voice_settings_signature,
                                   const std::string& personality_id,
                                   const std::string& speech_locale,
                                   const std::string& output_context_id,
                                   const std::string& output_policy_id,
                                   const std::vector<std::string>& producer_policy_ids) override;
  // Refuses audio that is not a canonical mono WAV of a supported format ("cache wav: %w").
  base::Error Put(const std::string& text, const std::string& voice_id,
                  const std::string& voice_settings_signature, const std::string& personality_id,
                  const std::string& speech_locale, const std::vector<uint8_t>& audio,
                  const engine::AudioCacheVariant& variant) override;
  base::Error Remove(const std::string& path) override;
  CacheStats Stats() override;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  friend base::Result<std::shared_ptr<FileAudioCache>> NewFileAudioCache(
      const std::filesystem::path&, int64_t, base::Clock&, base::RandomSource&);
  FileAudioCache(std::filesystem::path dir, int64_t max_bytes, base::Clock& clock,
                 base::RandomSource& random)
      : dir_(std::move(dir)), max_bytes_(max_bytes), clock_(clock), random_(random) {}

  void LoadLocked();
  void SaveLocked();
  void EvictLocked();
  // Drops an entry from the index and removes its files.
  void EraseLocked(AudioCacheEntries::iterator it);
  void RemoveFilesLocked(const std::string& filename);
  std::filesystem::path PathOf(const std::string& filename) const { return dir_ / filename; }
  int64_t NowUnix() const;

  const std::filesystem::path dir_;
  const int64_t max_bytes_;
  base::Clock& clock_;
  base::RandomSource& random_;
  std::mutex mu_;
  AudioCacheEntries entries_;
  int64_t total_size_ = 0;
};

// Creates the folder with its parents ("create cache dir: %w"), then loads the index.
base::Result<std::shared_ptr<FileAudioCache>> NewFileAudioCache(
    const std::filesystem::path& dir, int64_t max_bytes = kDefaultAudioCacheMaxBytes,
    base::Clock& clock = base::SystemClock(), base::RandomSource& random = base::SystemRandom());

}  // namespace ombrel::tts
