// The speech models' loading, as an engine start loads them: the Silero detector (created, then
// given the configured sensitivity, as an eager detector and as the start's deferred one), its
// model check alone, and the test recogniser through the model-folder factory.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/stt/stt_factory.h"
#include "engine/vad/sherpa_vad.h"
#include "sherpa/model_rules.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource(OMBREL_SOURCE_DIR);
const fs::path kSilero = kSource / "third_party/silero-vad/silero_vad_v5.onnx";

void BM_SileroModelCheck(benchmark::State& state) {
  for (auto _ : state) {
    if (auto err = ombrel::sherpa::CheckSileroVadModel(kSilero)) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_SileroModelCheck)->Unit(benchmark::kMillisecond);

void BM_CreateDetector(benchmark::State& state) {
  for (auto _ : state) {
    auto vad = ombrel::vad::NewSherpaVAD(kSilero);
    if (!vad) state.SkipWithError(vad.error().Message().c_str());
  }
}
BENCHMARK(BM_CreateDetector)->Unit(benchmark::kMillisecond);

// What a start does with the detector before it listens: created, then set to the default
// sensitivity of the settings (65).
void BM_CreateDetectorAtSensitivity(benchmark::State& state) {
  for (auto _ : state) {
    auto vad = ombrel::vad::NewSherpaVAD(kSilero);
    if (!vad) {
      state.SkipWithError(vad.error().Message().c_str());
      break;
    }
    (*vad)->SetSensitivity(65);
  }
}
BENCHMARK(BM_CreateDetectorAtSensitivity)->Unit(benchmark::kMillisecond);

// The same through the detector the start's factory makes, built once at first use.
void BM_CreateDeferredDetectorAtSensitivity(benchmark::State& state) {
  for (auto _ : state) {
    auto vad = ombrel::vad::NewDeferredSherpaVAD(kSilero);
    vad->SetSensitivity(65);
    if (auto err = vad->Start()) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CreateDeferredDetectorAtSensitivity)->Unit(benchmark::kMillisecond);

// The test recogniser, in the folder the English offline recogniser has.
void BM_CreateTestRecogniser(benchmark::State& state) {
  const fs::path dir = kSource / "tests/fixtures/test-recogniser/stt/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8";
  for (auto _ : state) {
    auto stt = ombrel::stt::NewSTTForModelDir(dir.string(), "en", false);
    if (!stt) {
      state.SkipWithError(stt.error().Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CreateTestRecogniser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
