// Offline text-to-speech through the speech runtime: one loaded model of one family (Piper's
// VITS, Kokoro or Matcha), generating float samples in [-1, 1] with a per-chunk callback that
// can stop the generation. Not thread-safe: one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"

struct SherpaOnnxOfflineTts;

namespace ombrel::sherpa {

// Full paths; an empty one is left unset.
struct OfflineTtsSpec {
  std::string family;  // "vits", "kokoro" or "matcha"
  std::string model;   // VITS and Kokoro: the model; Matcha: the acoustic model
  std::string tokens;
  std::string data_dir;
  std::string voices;   // Kokoro
  std::string lexicon;  // Kokoro
  std::string lang;     // Kokoro
  std::string vocoder;  // Matcha
  int32_t num_threads = 1;
};

struct GeneratedSpeech {
  std::vector<float> samples;
  int32_t sample_rate = 0;
  // "speech synthesis failed: the speech runtime failed: ..." when the model failed while
  // running (the samples are then empty).
  base::Error error{};
};

// Return false to stop the generation.
using SpeechChunkCallback = std::function<bool(std::span<const float> chunk)>;

class OfflineTts {
 public:
  // "failed to create OfflineTts" when the runtime refuses the model.
  static base::Result<std::unique_ptr<OfflineTts>> Create(const OfflineTtsSpec& spec);
  ~OfflineTts();
  OfflineTts(const OfflineTts&) = delete;
  OfflineTts& operator=(const OfflineTts&) = delete;

  int32_t SampleRate() const;
  // Empty samples when nothing was generated (or the callback stopped it at once). A model that
  // fails while running stops this voice at its first failure: that generation and every later
  // one return the failure without running the model.
  GeneratedSpeech Generate(const std::string& text, int32_t speaker, float speed,
                           const SpeechChunkCallback& on_chunk);

 private:
  explicit OfflineTts(const SherpaOnnxOfflineTts* tts) : tts_(tts) {}
  const SherpaOnnxOfflineTts* tts_;
  base::Error failure_;
};

}  // namespace ombrel::sherpa
