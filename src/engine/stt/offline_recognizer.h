// The seam between OfflineSTT and the speech runtime's offline recogniser.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/errors/error.h"
#include "engine/stt/offline_stt_config.h"
#include "engine/records/stt_result.h"
#include "sherpa/c_api.h"

namespace ombrel::stt {

class offlineRecognizer {
 public:
  virtual ~offlineRecognizer() = default;
  // Empty text and confidence 0 when nothing could be recognised; an error when the model
  // failed while running.
  virtual base::Result<engine::STTResult> Recognize(std::span<const int16_t> samples) = 0;
  // Waits for a recognition under way, then releases the model.
  virtual base::Error Close() = 0;
};

// The native configuration and the texts it points into; Native() is valid while this object
// lives unchanged.
struct OfflineRecognizerNativeConfig {
  OfflineSTTConfig config;  // normalised
  SherpaOnnxOfflineRecognizerConfig Native() const;
};

// Normalises the configuration and picks the model family: Whisper when WhisperEncoder is
// set, else the transducer; neither gives `unsupported offline STT processor "ID"`.
base::Result<OfflineRecognizerNativeConfig> offlineRecognizerNativeConfig(
    const OfflineSTTConfig& config);

// The model files the configuration names, checked before the runtime sees them.
base::Error CheckOfflineModelFiles(const OfflineSTTConfig& config);

class sherpaOfflineRecognizer final : public offlineRecognizer {
 public:
  explicit sherpaOfflineRecognizer(const SherpaOnnxOfflineRecognizer* handle);
  ~sherpaOfflineRecognizer() override;
  base::Result<engine::STTResult> Recognize(std::span<const int16_t> samples) override;
  base::Error Close() override;

 private:
  std::mutex mu_;  // held for a whole recognition, so Close waits for it
  const SherpaOnnxOfflineRecognizer* handle_;
};

// Checks the files, then creates the native recogniser. Errors: the configuration's, a
// refused file wrapped as "failed to create offline STT recognizer: ...", or that text alone
// when the runtime returns no recogniser.
base::Result<std::shared_ptr<offlineRecognizer>> newSherpaOfflineRecognizer(
    const OfflineSTTConfig& config);

// The same without the file checks: only for tests of the runtime's own refusals.
base::Result<std::shared_ptr<offlineRecognizer>> newSherpaOfflineRecognizerUnchecked(
    const OfflineSTTConfig& config);

}  // namespace ombrel::stt
