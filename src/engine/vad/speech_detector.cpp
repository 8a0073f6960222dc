#include "engine/vad/speech_detector.h"

#include <utility>

namespace ombrel::vad {
namespace {

class SherpaDetector final : public SpeechDetector {
 public:
  explicit SherpaDetector(sherpa::VoiceActivityDetector d) : d_(std::move(d)) {}
  base::Error AcceptWaveform(std::span<const float> samples) override {
    return d_.AcceptWaveform(samples);
  }
  bool Detected() const override { return d_.Detected(); }
  bool HasFinishedSegments() const override { return !d_.Empty(); }
  void DropFinishedSegments() override {
    while (d_.PopSegment()) {
    }
  }
  void Reset() override { d_.Reset(); }

 private:
  sherpa::VoiceActivityDetector d_;
};

}  // namespace

DetectorFactory SherpaDetectorFactory() {
  return [](const sherpa::VadConfig& config)
             -> base::Result<std::unique_ptr<SpeechDetector>> {
    auto d = TRY(sherpa::NewVoiceActivityDetector(config));
    return std::make_unique<SherpaDetector>(std::move(d));
  };
}

}  // namespace ombrel::vad
