// Voice-activity detection with the Silero model through the speech runtime: feed 16 kHz mono
// samples, take finished speech segments. Not thread-safe: one owner feeds and pops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors/error.h"

struct SherpaOnnxVoiceActivityDetector;

namespace ombrel::sherpa {

struct VadConfig {
  std::filesystem::path model;        // silero_vad_v5.onnx or silero_vad_legacy.onnx
  float threshold = 0.5f;             // speech probability above which a window counts as speech
  float min_silence_duration = 0.5f;  // seconds of silence that end a segment
  float min_speech_duration = 0.25f;  // seconds of speech that start one
  float max_speech_duration = 20.0f;  // seconds after which the detector cuts more eagerly
  int window_size = 512;              // samples per model run; the v5 model takes only 512
  int sample_rate = 16000;            // the Silero detector takes only 16000
  int num_threads = 1;
  float buffer_seconds = 60.0f;  // audio kept for the segment under way (grows if needed)
};

// No error when the runtime accepts every setting (it ends the process on some it refuses).
base::Error ValidateVadConfig(const VadConfig& config);

struct SpeechSegment {
  int64_t start = 0;  // index of the first sample, counted from creation or the last Reset
  std::vector<float> samples;
};

class VoiceActivityDetector {
 public:
  VoiceActivityDetector(VoiceActivityDetector&&) noexcept = default;
  VoiceActivityDetector& operator=(VoiceActivityDetector&&) noexcept = default;
  ~VoiceActivityDetector();

  // A model that loaded can still fail while running: the first failure ("voice activity
  // detection failed: the speech runtime failed: ...") stops the detector for good, and every
  // later call returns it without running the model.
  base::Error AcceptWaveform(const float* samples, size_t n);
  base::Error AcceptWaveform(std::span<const float> samples) {
    return AcceptWaveform(samples.data(), samples.size());
  }
  // The failure that stopped the detector; none while it runs.
  const base::Error& Failure() const { return failure_; }

  // Speech is under way (a segment has started and not yet ended).
  bool Detected() const;
  // No finished segment is waiting.
  bool Empty() const;
  // The oldest finished segment, removed from the queue; nothing when the queue is empty.
  std::optional<SpeechSegment> PopSegment();

  // Ends the segment under way at the last sample fed, so it can be popped.
  base::Error Flush();
  // Drops queued segments, the segment under way and the model state; sample indices restart.
  void Reset();

 private:
  struct Deleter {
    void operator()(const SherpaOnnxVoiceActivityDetector* p) const;
  };
  VoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* handle, int window_size);
  friend base::Result<VoiceActivityDetector> NewVoiceActivityDetector(const VadConfig& config);

  std::unique_ptr<const SherpaOnnxVoiceActivityDetector, Deleter> handle_;
  int window_size_;
  base::Error failure_;
};

// Validates the configuration and the model file before the runtime sees them.
base::Result<VoiceActivityDetector> NewVoiceActivityDetector(const VadConfig& config);

}  // namespace ombrel::sherpa
