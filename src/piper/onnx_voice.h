// A Piper voice model loaded into the ONNX runtime: phoneme ids in, audio samples out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::piper {

struct SynthesisScales {
  float noise = 0.667f;
  float length = 1.0f;
  float noiseW = 0.8f;
};

class OnnxVoice {
 public:
  // Loads the model; threads is the runtime's intra-operation thread count.
  static base::Result<std::unique_ptr<OnnxVoice>> Load(const std::filesystem::path& model,
                                                       int threads);
  ~OnnxVoice();
  OnnxVoice(const OnnxVoice&) = delete;
  OnnxVoice& operator=(const OnnxVoice&) = delete;

  // True when the model takes a speaker number ("sid").
  bool multiSpeaker() const { return inputNames_.size() == 4; }
  // The samples for one sentence's ids, as the model gives them (floats around [-1, 1]).
  base::Result<std::vector<float>> Synthesize(const std::vector<int64_t>& ids,
                                              const SynthesisScales& scales, int64_t speaker);

 private:
  OnnxVoice() = default;
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::vector<std::string> inputNames_;
  std::string outputName_;
};

// Samples scaled so that the loudest reaches full scale (quiet ones are not amplified past
// 100 times), as signed 16-bit values.
std::vector<int16_t> ToPCM16(const std::vector<float>& samples);

}  // namespace ombrel::piper
