// Synthetic speech models for tests, made at test time by tools/testmodels/make_models.sh: a
// complete model root laid out as the model locator expects, generated once per test process
// into a temporary folder that is removed when the process ends. The recognisers hear the "tone
// alphabet" (one pure tone per letter or word separator; MakeTones writes such audio): tones
// for a text decode to exactly that text, real speech decodes to nothing. Each token is emitted
// at its tone's onset; the streaming models' output frames are 40 ms apart, as the runtime's
// endpoint and keyword rules assume, so their silence timings are real time.
//
//   TestModelPaths m;
//   ASSERT_TRUE(GetTestModels(&m));
//   ASSERT_TRUE(MakeTones(dir / "hello.wav", "HELLO WORLD"));
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/voiceengine/start/model_checks.h"
#include "testing/test_support.h"

namespace ombrel::testing {

struct TestModelPaths {
  std::filesystem::path root;       // the model root (give it to the locator as either root)
  std::filesystem::path vad_model;  // vad/silero_vad.onnx: the real Silero v5 model
  // "processor-a": streaming LSTM-type transducer (encoder/decoder/joiner-epoch-99-avg-1.onnx).
  std::filesystem::path streaming_dir;
  // "processor-c" and "processor-e": offline NeMo transducers (encoder/decoder/joiner.int8.onnx)
  // for model type "nemo_transducer".
  std::filesystem::path nemo_dir;
  std::filesystem::path nemo_multilingual_dir;
  // "processor-d" (and likewise "processor-b" and the two candidates): every required file is
  // present and non-empty, but the ".onnx" files are not ONNX models. Never hand them to the
  // speech runtime: it ends the process on a model it cannot load.
  std::filesystem::path whisper_dir;
  // The keyword model folder (kws/tone-alphabet-kws) with "en.phone", which spells common words
  // letter by letter ("HEY H E Y"). This model never emits the word separator, so the keyword
  // line of "hey jarvis" is "H E Y J A R V I S @HEY_JARVIS" and tones for "hey jarvis" fire it.
  std::filesystem::path kws_dir;
};

// Marks root as a test model root, so that $OMBREL_TEST_MODEL_ROOT naming it exempts its small
// models from the size minimums.
inline void MarkTestModelRoot(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  WriteFile(root / app::kTestModelRootMarker, "");
}

namespace test_models_detail {

inline std::string QuoteForShell(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline std::filesystem::path Tool(std::string_view name) {
  return SourceDir() / "tools/testmodels" / name;
}

struct Generated {
  TempDir dir;
  TestModelPaths paths;
  std::string error;  // empty when the models were made
};

inline const Generated& Generate() {
  static Generated* g = [] {
    // Kept until the process ends, when the folder is removed.
    static Generated generated;
    const auto root = generated.dir.path() / "models";
    const std::string cmd =
        QuoteForShell(Tool("make_models.sh").string()) + " --silero " +
        QuoteForShell((SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx").string()) +
        " " + QuoteForShell(root.string());
    if (int rc = std::system(cmd.c_str()); rc != 0) {
      generated.error = "make_models.sh failed (" + std::to_string(rc) + "): " + cmd;
      return &generated;
    }
    MarkTestModelRoot(root);
    TestModelPaths& p = generated.paths;
    p.root = root;
    p.vad_model = root / "vad/silero_vad.onnx";
    p.streaming_dir = root / "stt/sherpa-onnx-streaming-zipformer-en-20M-2023-02-17";
    p.nemo_dir = root / "stt/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8";
    p.nemo_multilingual_dir = root / "stt/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
    p.whisper_dir = root / "stt/sherpa-onnx-whisper-tiny.en";
    p.kws_dir = root / "kws/tone-alphabet-kws";
    return &generated;
  }();
  return *g;
}

}  // namespace test_models_detail

// The synthetic model root, made on first use in this process.
[[nodiscard]] inline ::testing::AssertionResult GetTestModels(TestModelPaths* out) {
  const auto& g = test_models_detail::Generate();
  if (!g.error.empty()) return ::testing::AssertionFailure() << g.error;
  *out = g.paths;
  return ::testing::AssertionSuccess();
}

// Writes text spoken in the tone alphabet (letters and spaces; case ignored) as a 16 kHz mono
// 16-bit WAV: lead_seconds of silence, ~150 ms per tone with ~60 ms gaps, tail_seconds of
// silence. Streaming recognisers need the tail to see the last tone through.
[[nodiscard]] inline ::testing::AssertionResult MakeTones(const std::filesystem::path& wav,
                                                          std::string_view text,
                                                          double lead_seconds = 0.3,
                                                          double tail_seconds = 0.5) {
  using test_models_detail::QuoteForShell;
  const std::string cmd = QuoteForShell(test_models_detail::Tool("tones.py").string()) +
                          " --lead " + std::to_string(lead_seconds) + " --tail " +
                          std::to_string(tail_seconds) + " -- " + QuoteForShell(text) + " " +
                          QuoteForShell(wav.string());
  if (int rc = std::system(cmd.c_str()); rc != 0) {
    return ::testing::AssertionFailure() << "tones.py failed (" << rc << "): " << cmd;
  }
  return ::testing::AssertionSuccess();
}

// A model root at dir/models with the trained test recogniser as "processor-c" (it knows
// espeak-ng's English command phrases, tests/fixtures/test-recogniser) and the real Silero VAD.
inline std::filesystem::path MakeTrainedRecogniserRoot(const std::filesystem::path& dir) {
  const auto root = dir / "models";
  std::filesystem::create_directories(root / "vad");
  std::filesystem::copy_file(SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx",
                             root / "vad/silero_vad.onnx");
  std::filesystem::create_directory_symlink(SourceDir() / "tests/fixtures/test-recogniser/stt",
                                            root / "stt");
  MarkTestModelRoot(root);
  return root;
}

}  // namespace ombrel::testing
