// What the speech runtime (1.13.4) insists on in each kind of model we hand it. It ends the
// whole process when a model's metadata or graph is not what its loader expects, and throws
// through its C interface on a model it cannot parse, so every model is checked here first:
// it parses as ONNX (ReadOnnxModel), carries the metadata the runtime reads, and has the
// inputs and outputs the runtime feeds and reads. Errors name the file and what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// Silero voice-activity detection, version 4 (inputs input, sr, h, c) or 5 (input, state, sr).
base::Error CheckSileroVadModel(const std::filesystem::path& model);

// A streaming transducer (the streaming recogniser and the keyword spotter): the encoder's
// "model_type" and the keys its loader reads, the decoder's vocabulary and context size.
struct OnlineTransducerFacts {
  std::string modelType;  // "lstm", "zipformer", ...
  int64_t vocabSize = 0;  // the decoder's "vocab_size"
};
base::Result<OnlineTransducerFacts> CheckOnlineTransducerModel(
    const std::filesystem::path& encoder, const std::filesystem::path& decoder,
    const std::filesystem::path& joiner);

// The offline NeMo transducer loader (model type "nemo_transducer").
struct NemoTransducerFacts {
  int64_t vocabSize = 0;  // tokens including the blank: the encoder's "vocab_size" plus one
  bool tdt = false;       // a token-and-duration model (its "url" names "tdt")
};
base::Result<NemoTransducerFacts> CheckNemoTransducerModel(const std::filesystem::path& encoder,
                                                           const std::filesystem::path& decoder,
                                                           const std::filesystem::path& joiner);

// Whisper; a multilingual model must know the language that recognition asks for.
struct WhisperFacts {
  bool multilingual = false;
  std::vector<std::string> languages;  // "all_language_codes" of a multilingual model
};
base::Result<WhisperFacts> CheckWhisperModel(const std::filesystem::path& encoder,
                                             const std::filesystem::path& decoder,
                                             const std::string& language);

// Offline speech synthesis, by model family: VITS (Piper voices), Kokoro (with its voices
// file of speaker styles) and Matcha (an acoustic model and its vocoder).
base::Error CheckVitsModel(const std::filesystem::path& model);
base::Error CheckKokoroModel(const std::filesystem::path& model,
                             const std::filesystem::path& voices);
base::Error CheckMatchaModel(const std::filesystem::path& acoustic,
                             const std::filesystem::path& vocoder);

}  // namespace ombrel::sherpa
